#include <gtest/gtest.h>

#include <windows.h>

#include "platform/LogFile.h"
#include "platform/LogFileClock.h"
#include "platform/WindowsText.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace sarvonite {
namespace {

// A reader that holds the log open without sharing its deletion (as a shipper or an editor may)
// keeps it from being renamed: the lines go on, and the rotation is done once the reader has gone.
TEST(TLogFile, AReaderThatDoesNotShareDeletionDelaysTheRotationButNoLine) {
    test::TempDir dir;
    const std::string name = dir / "Sarvonite.log";
    const std::string older = dir / "Sarvonite.1.log";
    test::LogFileClock clock;
    TLogFile log(name, 4, clock.Reader());
    log.Append("one\n");
    HANDLE reader = CreateFileW(Utf8ToWide(name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_NO_THROW(log.Append("two\n"));
    const std::string notice = log.TakeNotice();
    EXPECT_EQ(notice.rfind("Rotazione del log " + name + " non riuscita: I/O error ", 0), 0u) << notice;
    CloseHandle(reader);
    EXPECT_EQ(test::ReadFile(name), "one\ntwo\n");
    clock.now += std::chrono::seconds(60);
    log.Append("three\n");
    EXPECT_EQ(log.TakeNotice(), "Rotazione del log " + name + " di nuovo riuscita");
    EXPECT_EQ(test::ReadFile(older), "one\ntwo\n");
    EXPECT_EQ(test::ReadFile(name), "three\n");
}

}  // namespace
}  // namespace sarvonite
