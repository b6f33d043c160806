#pragma once

namespace sarvonite {

// The process's answers to the system's signals and the console's control events, set by
// Install once, first thing in the program, before any other thread starts; it raises when it
// cannot. The system's ways of stopping a program ask for the orderly stop that ESC asks for
// (ConsoleInput::Post): on Linux SIGTERM, SIGINT (Ctrl+C) and SIGHUP; on Windows Ctrl+C,
// Ctrl+Break, closing the console window, log-off and shutdown. Asked again while the stop is
// under way, Linux's signals and Windows' Ctrl+C and Ctrl+Break end the process at once, with
// the console given back first. SIGUSR1 asks for the roster to be read again.
//
// On Linux a write to a reader that has gone fails (EPIPE) instead of ending the process;
// SIGQUIT and the signals of a fault (SIGABRT, SIGSEGV) end it as they would have, with the
// console given back first (ConsoleInput.h); Ctrl+Z (SIGTSTP) stops it with the console given
// back, and the console is readied again whenever it continues (SIGCONT). The programs it starts
// begin with the system's default answers (Process.h).
class Signals {
public:
    static void Install();
};

}  // namespace sarvonite
