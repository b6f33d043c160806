// WriteFile on the standard output handle, taken at each call since it may be replaced: the C
// runtime's text mode would turn the LF of CR LF into a second CR LF. The text goes out in the
// console's output code page; GetConsoleMode fails on a file or a pipe, which get the ANSI
// code page.

#include <windows.h>

#include <mutex>

#include "platform/Console.h"
#include "platform/Exception.h"
#include "platform/WindowsText.h"

namespace sarvonite {

namespace {

std::mutex& OutputLock() {
    static std::mutex lock;
    return lock;
}

[[noreturn]] void RaiseWriteError() {
    int code = static_cast<int>(GetLastError());
    throw EInOutError(code, "I/O error " + std::to_string(code));
}

void WriteAll(const std::string& AText) {
    if (AText.empty()) return;
    std::lock_guard<std::mutex> guard(OutputLock());
    HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode;
    const UINT codePage = GetConsoleMode(output, &mode) ? GetConsoleOutputCP() : CP_ACP;
    const std::string text = WideToCodePage(codePage, Utf8ToWide(AText));
    const char* data = text.data();
    size_t left = text.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(output, data, static_cast<DWORD>(left), &written, nullptr)) RaiseWriteError();
        data += written;
        left -= written;
    }
}

}  // namespace

void Console::Write(const std::string& AText) { WriteAll(Printable(AText)); }

void Console::WriteLine(const std::string& AText) { WriteAll(Printable(AText) + "\r\n"); }

}  // namespace sarvonite
