// ReadConsoleInputW, one input record at a time, on the standard input handle taken once. Keys
// pressed early wait in the console's input buffer and are never echoed there, so there is no
// mode to set or give back. On a file, NUL or a pipe the read fails (ERROR_INVALID_HANDLE).

#include <windows.h>

#include "platform/ConsoleInput.h"
#include "platform/Exception.h"

namespace sarvonite {

void ConsoleInput::Prepare() {}

void ConsoleInput::Restore() {}

void ConsoleInput::Suspend() {}

void ConsoleInput::Resume() {}

void ConsoleInput::RestoreInHandler() {}

void ConsoleInput::TakeTypedAhead() {}

void ConsoleInput::WaitForEscape() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    for (;;) {
        INPUT_RECORD record;
        DWORD read = 0;
        if (!ReadConsoleInputW(input, &record, 1, &read)) throw EOSError::FromCode(static_cast<int>(GetLastError()));
        if (read == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
            record.Event.KeyEvent.wVirtualKeyCode == VK_ESCAPE) {
            return;
        }
    }
}

}  // namespace sarvonite
