#pragma once

#include <string>

namespace sarvonite {

// Upper case by the casing rules of the process's default locale (the environment's
// LC_CTYPE), for UTF-8 text; bytes that are not valid UTF-8 are kept as they are.
std::string AnsiUpperCase(const std::string& AText);

}  // namespace sarvonite
