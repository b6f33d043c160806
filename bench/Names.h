#pragma once

#include <string>

namespace sarvonite::bench {

// APrefix followed by ANumber. ("a" + std::to_string(n) trips a false -Wrestrict of GCC 12 at -O2.)
inline std::string Numbered(const char* APrefix, int ANumber) {
    std::string name = APrefix;
    name += std::to_string(ANumber);
    return name;
}

}  // namespace sarvonite::bench
