/*
 * Checks the file helpers against what the POSIX system itself reports. Each test either builds
 * links, folders and fifos in a temporary folder or asks the kernel the same question and compares
 * the answers. The last one changes the descriptor limit of the whole test process and therefore
 * puts it back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Exception.h"
#include "platform/Files.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace sarvonite {
namespace {

using test::TempDir;

TEST(FileExists, FollowsLinks) {
    TempDir dir;
    test::WriteFile(dir / "file", "x");
    mkdir((dir / "folder").c_str(), 0755);
    ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "folder").c_str(), (dir / "folderlink").c_str()), 0);
    // symlink does not look at its target, so this succeeds although nothing named "gone" is
    // there.
    ASSERT_EQ(symlink((dir / "gone").c_str(), (dir / "dangling").c_str()), 0);

    EXPECT_TRUE(FileExists(dir / "link"));
    EXPECT_FALSE(FileExists(dir / "folderlink"));
    EXPECT_FALSE(FileExists(dir / "dangling"));
}

TEST(FileExists, IsFalseForAFifoWhichWouldBlockAReader) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink((dir / "fifo").c_str(), (dir / "fifolink").c_str()), 0);
    EXPECT_FALSE(FileExists(dir / "fifo"));
    EXPECT_FALSE(FileExists(dir / "fifolink"));
    // A device exists too, but like a fifo it is no regular file, and that is what counts.
    EXPECT_FALSE(FileExists("/dev/null"));
}

TEST(CheckReadable, GivesTheSystemsReason) {
    TempDir dir;
    test::WriteFile(dir / "file", "x");
    EXPECT_NO_THROW(CheckReadable(dir / "file"));
    EXPECT_THAT([&] { CheckReadable(dir / "missing"); },
                ::testing::Throws<EOSError>(::testing::Property(&EOSError::ErrorCode, ENOENT)));
}

TEST(GetExecutableFileName, IsTheKernelsLinkToTheBinary) {
    std::string name = GetExecutableFileName();
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(name[0], '/');
    char resolved[4096];
    // readlink writes no terminating zero, so the string below is built from the length.
    ssize_t length = readlink("/proc/self/exe", resolved, sizeof resolved);
    ASSERT_GT(length, 0);
    EXPECT_EQ(name, std::string(resolved, length));
}

TEST(RaiseOpenFileLimit, RaisesTheSoftLimitToTheHardOne) {
    struct rlimit original {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &original), 0);
    // The test starts from a soft limit of 64, so a rise shows only when the hard one is at least
    // 65.
    if (original.rlim_max < 65) GTEST_SKIP() << "a hard limit of " << original.rlim_max;
    struct rlimit low = original;
    // Only the soft limit is lowered: a process without privileges may raise it again, but not a
    // hard limit.
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    RaiseOpenFileLimit();
    struct rlimit raised {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &raised), 0);
    EXPECT_EQ(raised.rlim_cur, original.rlim_max);
    setrlimit(RLIMIT_NOFILE, &original);
}

}  // namespace
}  // namespace sarvonite
