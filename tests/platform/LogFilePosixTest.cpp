#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/LogFile.h"
#include "platform/RotatingLog.h"
#include "support/Files.h"

namespace sarvonite {
namespace {

// No descriptor left for the new file (the open-file limit lowered to the descriptors in use):
// the open file, already the older one, takes the lines until a new one can be opened.
TEST(TLogFile, ARotationThatCannotOpenTheNewFileKeepsTheLinesGoingInTheOlderOne) {
    test::RotatingLog rotating;
    TLogFile& log = rotating.log;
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
    rotating.now += std::chrono::seconds(60);
    EXPECT_NO_THROW(log.Append("three\n"));
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    const std::string notice = log.TakeNotice();
    EXPECT_EQ(notice.rfind(rotating.FailedNotice() + std::to_string(EMFILE) + " (", 0), 0u) << notice;
    EXPECT_NE(notice.find("; le righe continuano in " + rotating.older + ","), std::string::npos) << notice;
    EXPECT_EQ(test::ReadFile(rotating.older), "one\ntwo\nthree\n");
    EXPECT_FALSE(std::filesystem::exists(rotating.name));
    rotating.now += std::chrono::seconds(60);
    log.Append("four\n");
    EXPECT_EQ(log.TakeNotice(), "Rotazione del log " + rotating.name + " di nuovo riuscita");
    EXPECT_EQ(test::ReadFile(rotating.older), "one\ntwo\nthree\n");
    EXPECT_EQ(test::ReadFile(rotating.name), "four\n");
}

}  // namespace
}  // namespace sarvonite
