/*
 * Text helpers over raw bytes. AnsiUpperCase takes each code point through Decode,
 * UpperCaseCodePoint and Encode, and IsUtf8 relies on Decode alone to step through the text. Trim
 * and SameText look only at ASCII characters, so neither needs to decode and neither depends on
 * the locale.
 */
#include "platform/Text.h"

#include "platform/CaseMapping.h"

namespace sarvonite {

namespace {

// Decodes one UTF-8 sequence at AText[APos]; 0 length when it is not valid.
size_t Decode(const std::string& AText, size_t APos, char32_t& ACode) {
    unsigned char lead = static_cast<unsigned char>(AText[APos]);
    // The lead byte's high bits give the length; a continuation byte such as 0x80 fits no pattern
    // and yields 0.
    size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || APos + length > AText.size()) return 0;
    // The mask keeps the lead's payload bits: for C3 A9 it is 0x7F >> 2 = 0x1F, leaving 3, and the
    // loop then makes (3 << 6) | 0x29 = 0xE9.
    ACode = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        unsigned char next = static_cast<unsigned char>(AText[APos + i]);
        if ((next & 0xC0) != 0x80) return 0;
        ACode = (ACode << 6) | (next & 0x3F);
    }
    return length;
}

void Encode(char32_t ACode, std::string& AOut) {
    if (ACode < 0x80) {
        AOut += static_cast<char>(ACode);
    } else if (ACode < 0x800) {
        AOut += static_cast<char>(0xC0 | (ACode >> 6));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    } else if (ACode < 0x10000) {
        AOut += static_cast<char>(0xE0 | (ACode >> 12));
        AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    } else {
        AOut += static_cast<char>(0xF0 | (ACode >> 18));
        AOut += static_cast<char>(0x80 | ((ACode >> 12) & 0x3F));
        AOut += static_cast<char>(0x80 | ((ACode >> 6) & 0x3F));
        AOut += static_cast<char>(0x80 | (ACode & 0x3F));
    }
}

}  // namespace

std::string Trim(std::string_view AText) {
    const char* blanks = " \t\r\n\v\f";
    size_t first = AText.find_first_not_of(blanks);
    if (first == std::string_view::npos) return "";
    return std::string(AText.substr(first, AText.find_last_not_of(blanks) - first + 1));
}

bool SameText(std::string_view A, std::string_view B) {
    // Bytes outside a to z compare exactly, so "é" and "É" differ here.
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i) {
        if (upper(A[i]) != upper(B[i])) return false;
    }
    return true;
}

bool IsUtf8(std::string_view AText) {
    const std::string text(AText);
    for (size_t i = 0; i < text.size();) {
        char32_t code;
        const size_t length = Decode(text, i, code);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string AnsiUpperCase(const std::string& AText) {
    std::string result;
    result.reserve(AText.size());
    for (size_t i = 0; i < AText.size();) {
        char32_t code;
        size_t length = Decode(AText, i, code);
        if (length == 0) {
            // Only one byte is passed over, so decoding resumes at the very next one and a valid
            // sequence after a broken one is still converted.
            result += AText[i++];
            continue;
        }
        // The upper case may take a different number of bytes, hence a new string rather than a
        // change in place.
        Encode(UpperCaseCodePoint(code), result);
        i += length;
    }
    return result;
}

}  // namespace sarvonite
