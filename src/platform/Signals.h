#pragma once

namespace sarvonite {

// The process's answers to the system's signals, set by Install once, first thing in the
// program, before any other thread starts; it raises when it cannot. On Linux a write to a
// reader that has gone fails (EPIPE) instead of ending the process. The signals of the terminal
// and of the system that end the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT) and those of a fault
// (SIGABRT, SIGSEGV) still end it as they would have, with the console given back first
// (ConsoleInput.h); Ctrl+Z (SIGTSTP) stops it with the console given back, and the console is
// readied again whenever it continues (SIGCONT). The programs it starts begin with the system's
// default answers (Process.h). On Windows the console's control events keep the system's default.
class Signals {
public:
    static void Install();
};

}  // namespace sarvonite
