// SetConsoleCtrlHandler: the handler runs on a thread of the system's for each event. Ctrl+C
// and Ctrl+Break return at once; for closing the window, log-off and shutdown the system ends the
// process when the handler returns (or when its time for the event is up), so the handler waits
// there, and the program's own end after its orderly stop ends the process first. A write to a
// pipe that nobody reads fails without any signal.

#include <windows.h>

#include "platform/ConsoleInput.h"
#include "platform/Exception.h"
#include "platform/Process.h"
#include "platform/Signals.h"

namespace sarvonite {

namespace {

BOOL WINAPI OnControl(DWORD AEvent) {
    switch (AEvent) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            if (ConsoleInput::Post(TConsoleEvent::Stop)) {
                // The second: ended at once. ExitProcess would take the loader lock and run every
                // library's detach while other threads may be inside the database client.
                ConsoleInput::Restore();
                EndProcessAtOnce(static_cast<int>(STATUS_CONTROL_C_EXIT));
            }
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            ConsoleInput::Post(TConsoleEvent::Stop);
            Sleep(INFINITE);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void Signals::Install() {
    if (!SetConsoleCtrlHandler(OnControl, TRUE)) throw EOSError::FromCode(static_cast<int>(GetLastError()));
}

}  // namespace sarvonite
