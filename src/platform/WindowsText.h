#pragma once

#include <string>

namespace sarvonite {

// Conversions at the Windows API boundary, where text is UTF-16. Invalid input becomes U+FFFD
// or the code page's default character; only a code page the system lacks raises EOSError.
std::wstring Utf8ToWide(const std::string& AText);
std::string WideToUtf8(const std::wstring& AText);

// Text in the code page ACodePage (CP_ACP, a console's output code page...) to and from UTF-16.
std::wstring CodePageToWide(unsigned ACodePage, const std::string& AText);
std::string WideToCodePage(unsigned ACodePage, const std::wstring& AText);

}  // namespace sarvonite
