// MultiByteToWideChar and WideCharToMultiByte, each called once for the length and once for
// the text. Upper case by LCMapStringEx in the user's default locale, by its linguistic casing
// rules rather than the file system's.

#include <windows.h>

#include <climits>

#include "platform/CaseMapping.h"
#include "platform/Exception.h"
#include "platform/Text.h"
#include "platform/WindowsText.h"

namespace sarvonite {

namespace {

// The conversion calls take their lengths as int, and -1 tells them to look for a terminating
// zero: a larger size must be refused before the cast could make it negative.
int LengthOf(size_t ASize) {
    if (ASize > static_cast<size_t>(INT_MAX)) throw EOSError::FromCode(ERROR_ARITHMETIC_OVERFLOW, "text conversion");
    return static_cast<int>(ASize);
}

}  // namespace

std::wstring CodePageToWide(unsigned ACodePage, const std::string& AText) {
    // The system call rejects a length of zero, so empty text is answered here and a 0 from the
    // calls below means failure alone.
    if (AText.empty()) return std::wstring();
    const int size = LengthOf(AText.size());
    int length = MultiByteToWideChar(ACodePage, 0, AText.data(), size, nullptr, 0);
    if (length == 0) throw EOSError::FromCode(static_cast<int>(GetLastError()), "MultiByteToWideChar");
    // With an explicit source size no terminator is counted or written, so length is exactly the
    // text, zeros inside it included.
    std::wstring result(static_cast<size_t>(length), L'\0');
    if (MultiByteToWideChar(ACodePage, 0, AText.data(), size, result.data(), length) == 0)
        throw EOSError::FromCode(static_cast<int>(GetLastError()), "MultiByteToWideChar");
    return result;
}

std::string WideToCodePage(unsigned ACodePage, const std::wstring& AText) {
    if (AText.empty()) return std::string();
    const int size = LengthOf(AText.size());
    // Both last arguments must stay null: WideToUtf8 comes through here, and for CP_UTF8 the call
    // fails when either is given. A character that the code page lacks is therefore replaced
    // without notice, unlike in ToSystemCodePage.
    int length = WideCharToMultiByte(ACodePage, 0, AText.data(), size, nullptr, 0, nullptr, nullptr);
    if (length == 0) throw EOSError::FromCode(static_cast<int>(GetLastError()), "WideCharToMultiByte");
    std::string result(static_cast<size_t>(length), '\0');
    if (WideCharToMultiByte(ACodePage, 0, AText.data(), size, result.data(), length, nullptr, nullptr) == 0)
        throw EOSError::FromCode(static_cast<int>(GetLastError()), "WideCharToMultiByte");
    return result;
}

std::wstring Utf8ToWide(const std::string& AText) { return CodePageToWide(CP_UTF8, AText); }

std::string WideToUtf8(const std::wstring& AText) { return WideToCodePage(CP_UTF8, AText); }

std::string ToSystemCodePage(const std::string& AUtf8) {
    const std::wstring text = Utf8ToWide(AUtf8);
    if (text.empty()) return std::string();
    const int size = LengthOf(text.size());
    BOOL lacking = FALSE;
    // The measuring call already tells through lacking whether a character would be replaced, so
    // the text is refused before anything is converted. The second call must keep the same flags
    // for this length to hold.
    const int length = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), size, nullptr, 0, nullptr, &lacking);
    if (length == 0) throw EOSError::FromCode(static_cast<int>(GetLastError()), "WideCharToMultiByte");
    if (lacking) {
        throw Exception("Testo non rappresentabile nella code page di sistema " + std::to_string(GetACP()) + ": " + AUtf8);
    }
    std::string result(static_cast<size_t>(length), '\0');
    if (WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), size, result.data(), length, nullptr, nullptr) == 0)
        throw EOSError::FromCode(static_cast<int>(GetLastError()), "WideCharToMultiByte");
    return result;
}

std::string FromSystemCodePage(const std::string& AText) { return WideToUtf8(CodePageToWide(CP_ACP, AText)); }

char32_t UpperCaseCodePoint(char32_t ACode) {
    // Only what UTF-16 can hold goes to the system: one unit, or a surrogate pair.
    wchar_t source[2];
    int size = 1;
    if (ACode < 0x10000) {
        source[0] = static_cast<wchar_t>(ACode);
    } else if (ACode <= 0x10FFFF) {
        // For U+10428 the offset is 0x428: its upper ten bits are 1 and its lower ten 0x28, giving
        // the pair D801 DC28.
        source[0] = static_cast<wchar_t>(0xD800 + ((ACode - 0x10000) >> 10));
        source[1] = static_cast<wchar_t>(0xDC00 + ((ACode - 0x10000) & 0x3FF));
        size = 2;
    } else {
        return ACode;
    }
    // Room for one code point at most; a longer result makes the call return 0, and the code point
    // stays.
    wchar_t upper[2];
    int length = LCMapStringEx(LOCALE_NAME_USER_DEFAULT, LCMAP_UPPERCASE | LCMAP_LINGUISTIC_CASING, source, size,
                               upper, 2, nullptr, nullptr, 0);
    if (length == 1) return upper[0];
    // Two units count only as a high surrogate followed by a low one, since otherwise they are two
    // characters. D801 DC00 gives 0x10000 + (1 << 10) + 0 = 0x10400.
    if (length == 2 && upper[0] >= 0xD800 && upper[0] <= 0xDBFF && upper[1] >= 0xDC00 && upper[1] <= 0xDFFF) {
        return 0x10000 + ((static_cast<char32_t>(upper[0]) - 0xD800) << 10) +
               (static_cast<char32_t>(upper[1]) - 0xDC00);
    }
    // Failed, or the upper case is not one code point: the code point stays.
    return ACode;
}

}  // namespace sarvonite
