#pragma once

namespace sarvonite {

// The upper case of one code point by the process's default locale; the code point itself
// when it has none (or its upper case is not a single code point).
char32_t UpperCaseCodePoint(char32_t ACode);

}  // namespace sarvonite
