/*
 * Checks that the settings path follows the executable's folder, even after the process changes
 * its current folder.
 */
#include "host/ParametriIni.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Files.h"
#include "support/TempDir.h"

namespace sarvonite {
namespace {

TEST(TParametriIni, LooksBesideTheExecutableWhateverTheCurrentFolder) {
    const std::string expected = ExtractFilePath(GetExecutableFileName()) + "ParametriTolvane.ini";
    EXPECT_EQ(TParametriIni::GetIniFile(), expected);

    const std::filesystem::path cwd = std::filesystem::current_path();
    test::TempDir elsewhere;
    std::filesystem::current_path(elsewhere.Path());
    std::string found = TParametriIni::GetIniFile();
    // Put back before the check and before elsewhere is destroyed, so the process does not remain
    // in a temporary folder.
    std::filesystem::current_path(cwd);
    EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace sarvonite
