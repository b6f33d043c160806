#include "platform/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/Files.h"
#include "support/TempDir.h"

namespace sarvonite {
namespace {

using test::TempDir;

TEST(FileExists, IsTrueForFilesAndLinksToThemOnly) {
    TempDir dir;
    test::WriteFile(dir / "file", "x");
    mkdir((dir / "folder").c_str(), 0755);
    ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "folder").c_str(), (dir / "folderlink").c_str()), 0);
    ASSERT_EQ(symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);

    EXPECT_TRUE(FileExists(dir / "file"));
    EXPECT_TRUE(FileExists(dir / "link"));
    EXPECT_FALSE(FileExists(dir / "folder"));
    EXPECT_FALSE(FileExists(dir / "folderlink"));
    EXPECT_FALSE(FileExists(dir / "dangling"));
    EXPECT_FALSE(FileExists(dir / "missing"));
    EXPECT_FALSE(FileExists(""));
}

TEST(GetExecutableFileName, NamesTheRunningBinary) {
    std::string name = GetExecutableFileName();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(name[0], '/');
    char resolved[4096];
    ssize_t length = readlink("/proc/self/exe", resolved, sizeof resolved);
    ASSERT_GT(length, 0);
    EXPECT_EQ(name, std::string(resolved, length));
    EXPECT_TRUE(FileExists(name));
}

TEST(ExtractFilePath, CutsAfterTheLastSeparator) {
    EXPECT_EQ(ExtractFilePath("/opt/sarvonite/sarvonite"), "/opt/sarvonite/");
    EXPECT_EQ(ExtractFilePath("/sarvonite"), "/");
    EXPECT_EQ(ExtractFilePath("sarvonite"), "");
    EXPECT_EQ(ExtractFilePath("/a b/c\\d"), "/a b/");
}

}  // namespace
}  // namespace sarvonite
