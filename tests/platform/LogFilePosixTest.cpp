#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/LogFile.h"
#include "platform/LogFileClock.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace sarvonite {
namespace {

// No descriptor left for the new file (the open-file limit lowered to the descriptors in use):
// the open file, already the older one, takes the lines until a new one can be opened.
TEST(TLogFile, ARotationThatCannotOpenTheNewFileKeepsTheLinesGoingInTheOlderOne) {
    test::TempDir dir;
    const std::string name = dir / "Sarvonite.log";
    const std::string older = dir / "Sarvonite.1.log";
    test::LogFileClock clock;
    TLogFile log(name, 4, clock.Reader());
    log.Append("one\n");
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The lowest free descriptor is the first that a new open would take.
    const int lowest = dup(0);
    ASSERT_GE(lowest, 0);
    close(lowest);
    rlimit full = saved;
    full.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &full), 0);
    EXPECT_NO_THROW(log.Append("two\n"));
    clock.now += std::chrono::seconds(60);
    EXPECT_NO_THROW(log.Append("three\n"));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    const std::string notice = log.TakeNotice();
    EXPECT_NE(notice.find("I/O error " + std::to_string(EMFILE) + " ("), std::string::npos) << notice;
    EXPECT_NE(notice.find("; le righe continuano in " + older + ","), std::string::npos) << notice;
    EXPECT_EQ(test::ReadFile(older), "one\ntwo\nthree\n");
    EXPECT_FALSE(std::filesystem::exists(name));
    clock.now += std::chrono::seconds(60);
    log.Append("four\n");
    EXPECT_EQ(log.TakeNotice(), "Rotazione del log " + name + " di nuovo riuscita");
    EXPECT_EQ(test::ReadFile(older), "one\ntwo\nthree\n");
    EXPECT_EQ(test::ReadFile(name), "four\n");
}

}  // namespace
}  // namespace sarvonite
