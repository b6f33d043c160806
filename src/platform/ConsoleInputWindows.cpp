// ReadConsoleInputW, one input record at a time, on the standard input handle. Keys pressed
// early wait in the console's input buffer and are never echoed there, so there is no mode to
// set or give back. The input handle is waited for together with an event that a request sets;
// without a console (a file, NUL or a pipe, or a service) the event alone.

#include <windows.h>

#include <mutex>

#include "platform/ConsoleInput.h"
#include "platform/Exception.h"
#include "platform/PostedRequests.h"

namespace sarvonite {

namespace {

TPostedRequests Requests;

HANDLE WakeEvent() {
    static HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

[[noreturn]] void RaiseLastError() { throw EOSError::FromCode(static_cast<int>(GetLastError())); }

// True when the record read is ESC being pressed.
bool ReadEscape(HANDLE AInput) {
    INPUT_RECORD record;
    DWORD read = 0;
    if (!ReadConsoleInputW(AInput, &record, 1, &read)) RaiseLastError();
    return read == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
           record.Event.KeyEvent.wVirtualKeyCode == VK_ESCAPE;
}

}  // namespace

void ConsoleInput::Prepare() {}

void ConsoleInput::Restore() {}

void ConsoleInput::Suspend() {}

void ConsoleInput::Resume() {}

void ConsoleInput::RestoreInHandler() {}

void ConsoleInput::TakeTypedAhead() {}

bool ConsoleInput::Interactive() {
    DWORD mode;
    return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

TConsoleEvent ConsoleInput::Wait() {
    HANDLE wake = WakeEvent();
    if (!wake) RaiseLastError();
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE handles[] = {wake, input};
    const DWORD count = Interactive() ? 2 : 1;
    for (;;) {
        if (TConsoleEvent posted; Requests.Take(posted)) return posted;
        const DWORD ready = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
        if (ready == WAIT_FAILED) RaiseLastError();
        if (ready == WAIT_OBJECT_0 + 1 && ReadEscape(input)) {
            Requests.Escaped();
            return TConsoleEvent::Escape;
        }
    }
}

bool ConsoleInput::Post(TConsoleEvent AEvent) {
    const bool begun = Requests.Post(AEvent);
    if (HANDLE wake = WakeEvent()) SetEvent(wake);
    return begun;
}

}  // namespace sarvonite
