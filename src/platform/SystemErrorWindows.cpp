// FormatMessageW from the system's message table, in the user's language; the table's texts
// end with CR LF, which the caller's format does not want. Its inserts are left as they stand
// (FORMAT_MESSAGE_IGNORE_INSERTS: the caller cannot know how many a text has) and filled here.

#include <windows.h>

#include "platform/SystemError.h"
#include "platform/WindowsText.h"

namespace sarvonite {

std::string SystemErrorText(int AErrorCode, const std::string& AInsert) {
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(AErrorCode), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0) return std::string();
    std::wstring text(buffer, length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
    return FillInsert(WideToUtf8(text), AInsert);
}

}  // namespace sarvonite
