#pragma once

namespace sarvonite {

// Keyboard input of the console. Prepare readies it so that keys pressed early are neither
// echoed nor lost, and Ctrl+C still ends the process (it raises when it cannot); Restore gives the console back as it
// was, which also happens at exit, when a signal of the system ends the process, and while the
// process is stopped (Ctrl+Z): it is readied again when the process continues.
class ConsoleInput {
public:
    static void Prepare();
    static void Restore();
    // Sets aside the keys typed so far, before the prompt: WaitForEscape takes them first, and
    // among them ESC followed by anything but the start of an arrow or function key is ESC.
    static void TakeTypedAhead();
    // Consumes keys until ESC is pressed; other keys (arrows and function keys among them),
    // key releases and every other console event are ignored. Raises EOSError, with the
    // system's error code, when standard input is not a console or cannot be read.
    static void WaitForEscape();
};

}  // namespace sarvonite
