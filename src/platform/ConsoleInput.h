#pragma once

namespace sarvonite {

// What ends the program's wait: ESC at the keyboard, or a request from outside (the system's
// signals, the console's control events, the service manager).
enum class TConsoleEvent { Escape, Stop, Reload };

// Keyboard input of the console, and the requests that reach the program from outside. Prepare readies it so that keys pressed early are neither
// echoed nor lost, and Ctrl+C still ends the process; Restore gives the console back as it was,
// which also happens at exit. The signal policy (Signals.h) gives it back when a signal ends the
// process and while the process is stopped, and readies it again when the process continues.
class ConsoleInput {
public:
    static void Prepare();
    static void Restore();
    // Gives the console back while the process is stopped; Resume readies it again, unless
    // Restore came meanwhile.
    static void Suspend();
    static void Resume();
    // Restore with async-signal-safe calls alone, for the handler of a fatal signal.
    static void RestoreInHandler();
    // True when there is a keyboard: standard input is a terminal (Linux) or a console (Windows).
    static bool Interactive();
    // Sets aside the keys typed so far, before the prompt: Wait takes them first, and among
    // them ESC followed by anything but the start of an arrow or function key is ESC.
    static void TakeTypedAhead();
    // Waits until ESC is pressed (with a keyboard) or a request is posted, and gives which.
    // Other keys (arrows and function keys among them), key releases and every other console
    // event are consumed and ignored. Raises EOSError, with the system's error code, when the
    // keyboard cannot be read.
    static TConsoleEvent Wait();
    // Posts a request for Wait, from any thread. True when a stop had begun already: a stop
    // posted before, or ESC.
    static bool Post(TConsoleEvent AEvent);
};

}  // namespace sarvonite
