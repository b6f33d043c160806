#pragma once

namespace sarvonite {

// Keyboard input of the console. On a terminal, Prepare puts it in non-canonical, no-echo
// mode (its signals kept, so Ctrl+C still ends the process) so that keys pressed early are
// neither echoed nor lost; the original mode comes back with Restore, at exit, and on
// SIGINT, SIGTERM, SIGHUP and SIGQUIT, which then end the process as they would have.
class ConsoleInput {
public:
    static void Prepare();
    static void Restore();
    // Consumes keys until ESC is pressed. A lone ESC byte is ESC; escape sequences (arrows,
    // function keys, Alt+key) and every other key are ignored. Raises EOSError when standard
    // input is not a terminal or cannot be read.
    static void WaitForEscape();
};

}  // namespace sarvonite
