/*
 * Checks the file helpers' behaviour that does not depend on the platform. The path cases are
 * written once, with '/' as the separator, and OnThisPlatform rewrites both the input and the
 * expected folder before they are compared.
 */
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/Files.h"
#include "support/TempDir.h"

namespace sarvonite {
namespace {

using test::TempDir;

TEST(FileExists, IsTrueForFilesOnly) {
    TempDir dir;
    test::WriteFile(dir / "file", "x");
    std::filesystem::create_directory(dir / "folder");

    EXPECT_TRUE(FileExists(dir / "file"));
    EXPECT_FALSE(FileExists(dir / "folder"));
    EXPECT_FALSE(FileExists(dir / "missing"));
    EXPECT_FALSE(FileExists(""));
}

TEST(GetExecutableFileName, NamesTheRunningBinary) {
    std::string name = GetExecutableFileName();
    ASSERT_FALSE(name.empty());
    EXPECT_TRUE(FileExists(name));
}

// APath written with '/' for this platform's separator and '\' for the other platform's.
std::string OnThisPlatform(std::string APath) {
    const char other = PathDelim == '/' ? '\\' : '/';
    // Both characters are swapped in one pass, so none is changed twice: where PathDelim is '\',
    // "/a b/c\d" becomes "\a b\c/d". The other platform's separator thus stays an ordinary
    // character of the name.
    for (char& c : APath) c = c == '/' ? PathDelim : c == '\\' ? other : c;
    return APath;
}

TEST(ExtractFilePath, CutsAfterTheLastSeparator) {
    const std::pair<std::string, std::string> cases[] = {
        {"/opt/sarvonite/sarvonite", "/opt/sarvonite/"},
        {"/sarvonite", "/"},
        {"sarvonite", ""},
        {"/a b/c\\d", "/a b/"},
        {"C:/Foto/DariziziRodor.exe", "C:/Foto/"},
        {"", ""},
    };
    for (const auto& [path, folder] : cases) {
        EXPECT_EQ(ExtractFilePath(OnThisPlatform(path)), OnThisPlatform(folder)) << path;
    }
}

}  // namespace
}  // namespace sarvonite
