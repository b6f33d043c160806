/*
 * Checks the file helpers on Windows: symbolic links must be judged by what they lead to, and the
 * executable's name must be a full path. The link test is skipped where the system does not let
 * the account make links.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "platform/Files.h"
#include "platform/WindowsText.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace sarvonite {
namespace {

using test::TempDir;

TEST(FileExists, FollowsLinks) {
    TempDir dir;
    test::WriteFile(dir / "file", "x");
    std::filesystem::create_directory(dir / "folder");
    // Links need a right (or developer mode) that not every account has; Wine reports them
    // made without making them.
    auto link = [&](const std::string& ALink, const std::string& ATarget, DWORD AFlags) {
        // GetFileAttributesW looks at the link itself and not at its target, so a dangling link
        // still counts as made.
        return CreateSymbolicLinkW(Utf8ToWide(dir / ALink).c_str(), Utf8ToWide(dir / ATarget).c_str(),
                                   AFlags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) != 0 &&
               GetFileAttributesW(Utf8ToWide(dir / ALink).c_str()) != INVALID_FILE_ATTRIBUTES;
    };
    // Only the first link decides on skipping; once it works, a later failure is a real one.
    if (!link("link", "file", 0)) GTEST_SKIP() << "links cannot be made here";
    ASSERT_TRUE(link("folderlink", "folder", SYMBOLIC_LINK_FLAG_DIRECTORY));
    ASSERT_TRUE(link("dangling", "gone", 0));

    EXPECT_TRUE(FileExists(dir / "link"));
    EXPECT_FALSE(FileExists(dir / "folderlink"));
    EXPECT_FALSE(FileExists(dir / "dangling"));
}

TEST(GetExecutableFileName, IsAFullPathWithTheWindowsSeparator) {
    std::string name = GetExecutableFileName();
    ASSERT_GT(name.size(), 3u);
    // Either a drive, as in "C:\", or a network path that starts with two backslashes.
    EXPECT_TRUE(name.substr(1, 2) == ":\\" || name.substr(0, 2) == "\\\\") << name;
    EXPECT_TRUE(FileExists(name));
}

}  // namespace
}  // namespace sarvonite
