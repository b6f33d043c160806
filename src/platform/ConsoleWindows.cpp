// The standard output handle, taken at each call since it may be replaced. A console gets the
// text as UTF-16 through WriteConsoleW, which every character reaches, whatever the console's
// code page; a file or a pipe (GetConsoleMode fails on them) gets it in the ANSI code page
// through WriteFile, never through the C runtime's text mode, which would turn the LF of CR LF
// into a second CR LF.

#include <windows.h>

#include "platform/Console.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/WindowsText.h"

namespace sarvonite {

namespace {

[[noreturn]] void RaiseWriteError() { throw EInOutError::FromCode(static_cast<int>(GetLastError())); }

void WriteToConsole(HANDLE AOutput, const std::wstring& AText) {
    const wchar_t* data = AText.data();
    size_t left = AText.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteConsoleW(AOutput, data, static_cast<DWORD>(left), &written, nullptr) || written == 0) {
            RaiseWriteError();
        }
        data += written;
        left -= written;
    }
}

}  // namespace

void Console::WriteOut(const std::string& AText) {
    if (AText.empty()) return;
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    if (GetConsoleMode(output, &mode)) {
        WriteToConsole(output, Utf8ToWide(AText));
    } else {
        WriteAll(reinterpret_cast<std::intptr_t>(output), WideToCodePage(CP_ACP, Utf8ToWide(AText)));
    }
}

void Console::WriteError(const std::string& AText) {
    // In the ANSI code page, as a redirected standard output gets it; a service has none.
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (!error || error == INVALID_HANDLE_VALUE) return;
    try {
        WriteAll(reinterpret_cast<std::intptr_t>(error), WideToCodePage(CP_ACP, Utf8ToWide(AText)));
    } catch (const std::exception&) {
    }
}

bool Console::OutputIsJournal() { return false; }

}  // namespace sarvonite
