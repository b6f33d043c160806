#pragma once

namespace sarvonite {

// Keyboard input of the console. Prepare readies it so that keys pressed early are neither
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
    // Sets aside the keys typed so far, before the prompt: WaitForEscape takes them first, and
    // among them ESC followed by anything but the start of an arrow or function key is ESC.
    static void TakeTypedAhead();
    // Consumes keys until ESC is pressed; other keys (arrows and function keys among them),
    // key releases and every other console event are ignored. Raises EOSError, with the
    // system's error code, when standard input is not a console or cannot be read.
    static void WaitForEscape();
};

}  // namespace sarvonite
