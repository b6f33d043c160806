#pragma once

#include <string>

namespace sarvonite {

// Console output. Both calls reach standard output at once (no buffering) and raise
// EInOutError when it cannot be written. A line is written with one call under a lock,
// so the lines of two threads never mix.
class Console {
public:
    static void Write(const std::string& AText);
    static void WriteLine(const std::string& AText);
};

}  // namespace sarvonite
