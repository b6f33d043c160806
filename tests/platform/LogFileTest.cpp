/*
 * Drives TLogFile against real files in a temporary folder and checks which of the two files each
 * line ends up in. A log is opened with a limit in bytes, lines go in through Append, and the
 * files are then read back from disk. The outcome of a rotation is collected with TakeNotice, and
 * the wait between two tries passes by moving the fixture's clock, without sleeping.
 */
#include "platform/LogFile.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>

#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/RotatingLog.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace sarvonite {
namespace {

TEST(TLogFile, AppendsAndOnceAtItsLimitBecomesTheOlderFileWhichItReplaces) {
    test::TempDir dir;
    const std::string name = dir / "Sarvonite.log";
    const std::string older = dir / "Sarvonite.1.log";
    test::WriteFile(name, "kept\n");
    {
        // The 5 bytes already there count towards the limit. If they did not, "one" and "two"
        // would make 8 and "three" would not rotate.
        TLogFile log(name, 10);
        log.Append("one\n");  // 9 bytes: below the limit
        EXPECT_FALSE(FileExists(older));
        log.Append("two\n");  // 13 bytes by now
        EXPECT_FALSE(FileExists(older));
        // The size is looked at before a line is written, so a file may pass its limit by part of
        // a line: at 9 bytes "two" still went in, at 13 this line starts a new file.
        log.Append("three\n");
        EXPECT_EQ(test::ReadFile(older), "kept\none\ntwo\n");
        EXPECT_EQ(test::ReadFile(name), "three\n");
        log.Append("four\n");
        // The second rotation replaces the older file.
        EXPECT_NO_THROW(log.Append("five\n"));
        EXPECT_EQ(test::ReadFile(older), "three\nfour\n");
        EXPECT_EQ(test::ReadFile(name), "five\n");
    }
    // Opened again, it appends to what is there.
    TLogFile again(name, 100);
    again.Append("six\n");
    EXPECT_EQ(test::ReadFile(name), "five\nsix\n");
}

// The older file's name taken by a folder: the lines go on in the file that is open, beyond the
// bound; it is said once, the rotation is tried again a minute later, and its success is said.
TEST(TLogFile, ARotationThatCannotRenameKeepsTheLinesGoingAndIsTriedAgainAMinuteLater) {
    test::RotatingLog rotating;
    TLogFile& log = rotating.log;
    std::filesystem::create_directories(std::filesystem::path(rotating.older) / "in the way");
    EXPECT_EQ(log.TakeNotice(), "");
    EXPECT_NO_THROW(log.Append("two\n"));
    const std::string notice = log.TakeNotice();
    EXPECT_EQ(notice.rfind(rotating.FailedNotice(), 0), 0u) << notice;
    EXPECT_NE(notice.find("; le righe continuano in " + rotating.name + ", nuovo tentativo tra un minuto"),
              std::string::npos)
        << notice;
    // The way is cleared before the 59 seconds pass, so only the wait can hold the rotation back;
    // the empty notice below shows that it was not tried.
    std::filesystem::remove_all(rotating.older);
    rotating.now += std::chrono::seconds(59);
    log.Append("three\n");
    EXPECT_EQ(log.TakeNotice(), "");
    EXPECT_EQ(test::ReadFile(rotating.name), "one\ntwo\nthree\n");
    rotating.now += std::chrono::seconds(1);
    log.Append("four\n");
    EXPECT_EQ(log.TakeNotice(), "Rotazione del log " + rotating.name + " di nuovo riuscita");
    EXPECT_EQ(test::ReadFile(rotating.older), "one\ntwo\nthree\n");
    EXPECT_EQ(test::ReadFile(rotating.name), "four\n");
}

// Only a dot after the last separator of either kind begins an extension, and a dot that begins
// the name does not: ".log" becomes ".log.1".
TEST(TLogFile, TheOlderFileKeepsTheExtension) {
    const std::pair<std::string, std::string> names[] = {
        {"C:\\Foto\\Sarvonite.log", "C:\\Foto\\Sarvonite.1.log"},
        {"/srv/sarvonite/Sarvonite.log", "/srv/sarvonite/Sarvonite.1.log"},
        {"/srv/sarvonite.d/Sarvonite", "/srv/sarvonite.d/Sarvonite.1"},
        {"C:\\Foto.d\\Sarvonite", "C:\\Foto.d\\Sarvonite.1"},
        {"/srv/.log", "/srv/.log.1"},
        {"Sarvonite.log", "Sarvonite.1.log"},
    };
    for (const auto& [name, older] : names) EXPECT_EQ(TLogFile::OlderFileName(name), older) << name;
}

TEST(TLogFile, AFileThatCannotBeOpenedRaises) {
    test::TempDir dir;
    EXPECT_THROW(TLogFile(dir / "missing" + PathDelim + "Sarvonite.log", 10), EInOutError);
}

TEST(LocalTimeStamp, IsTheDateAndTimeToTheSecond) {
    const std::string stamp = LocalTimeStamp();
    ASSERT_EQ(stamp.size(), 19u) << stamp;
    for (size_t i = 0; i < stamp.size(); ++i) {
        // The expected shape is "0000-00-00 00:00:00", where '0' stands for any digit.
        const char expected = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
        if (expected == '0') EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(stamp[i]))) << stamp;
        else EXPECT_EQ(stamp[i], expected) << stamp;
    }
}

}  // namespace
}  // namespace sarvonite
