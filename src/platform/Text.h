#pragma once

#include <string>
#include <string_view>

namespace sarvonite {

// Upper case by the casing rules of the process's default locale (the environment's
// LC_CTYPE), for UTF-8 text; bytes that are not valid UTF-8 are kept as they are.
std::string AnsiUpperCase(const std::string& AText);

// AText without the blanks, tabs and line ends around it.
std::string Trim(std::string_view AText);

// Equal without regard to ASCII letter case, compared in place (no copies): for names of
// INI keys, columns, parameters and paths.
bool SameText(std::string_view A, std::string_view B);

// UTF-8 text to the system's code page and back, for a client library that speaks it: UTF-8
// itself on Linux, the ANSI code page on Windows. A character that the code page lacks is never
// swapped for a look-alike (best fit would make "Łódź" "Lodz", another value): ToSystemCodePage
// raises Exception naming the code page and the text instead.
std::string ToSystemCodePage(const std::string& AUtf8);
// Whether the bytes are UTF-8 throughout.
bool IsUtf8(std::string_view AText);
std::string FromSystemCodePage(const std::string& AText);

}  // namespace sarvonite
