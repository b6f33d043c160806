// WriteFile on the standard output handle, taken at each call since it may be replaced: the C
// runtime's text mode would turn the LF of CR LF into a second CR LF. The text goes out in the
// console's output code page; GetConsoleMode fails on a file or a pipe, which get the ANSI
// code page.

#include <windows.h>

#include "platform/Console.h"
#include "platform/Exception.h"
#include "platform/WindowsText.h"

namespace sarvonite {

void Console::WriteOut(const std::string& AText) {
    if (AText.empty()) return;
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    const UINT codePage = GetConsoleMode(output, &mode) ? GetConsoleOutputCP() : CP_ACP;
    const std::string text = WideToCodePage(codePage, Utf8ToWide(AText));
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(output, data, static_cast<DWORD>(left), &written, nullptr)) {
            throw EInOutError::FromCode(static_cast<int>(GetLastError()));
        }
        data += written;
        left -= written;
    }
}

bool Console::OutputIsJournal() { return false; }

}  // namespace sarvonite
