#include "host/ParametriIni.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/Files.h"
#include "support/TempDir.h"

namespace sarvonite {
namespace {

TEST(TParametriIni, LooksBesideTheExecutableWhateverTheCurrentFolder) {
    const std::string expected = ExtractFilePath(GetExecutableFileName()) + "ParametriTolvane.ini";
    EXPECT_EQ(TParametriIni::GetIniFile(), expected);

    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    test::TempDir elsewhere;
    ASSERT_EQ(chdir(elsewhere.Path().c_str()), 0);
    std::string found = TParametriIni::GetIniFile();
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(found, expected);
}

}  // namespace
}  // namespace sarvonite
