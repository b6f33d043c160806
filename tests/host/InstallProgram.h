#pragma once

#include <filesystem>
#include <string>

#include "support/TempDir.h"

namespace sarvonite::test {

// A copy of the program in AFolder, where an operator puts it beside its settings; gives its path.
inline std::string InstallProgram(const TempDir& AFolder) {
    const std::string program = AFolder / "sarvonite";
    std::filesystem::copy_file(SARVONITE_BINARY, program);
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    return program;
}

}  // namespace sarvonite::test
