#include <gtest/gtest.h>

#include <windows.h>

#include "platform/LogFile.h"
#include "platform/RotatingLog.h"
#include "platform/WindowsText.h"
#include "support/Files.h"

namespace sarvonite {
namespace {

// A reader that holds the log open without sharing its deletion (as a shipper or an editor may)
// keeps it from being renamed: the lines go on, and the rotation is done once the reader has gone.
TEST(TLogFile, AReaderThatDoesNotShareDeletionDelaysTheRotationButNoLine) {
    test::RotatingLog rotating;
    TLogFile& log = rotating.log;
    HANDLE reader = CreateFileW(Utf8ToWide(rotating.name).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_NO_THROW(log.Append("two\n"));
    const std::string notice = log.TakeNotice();
    EXPECT_EQ(notice.rfind(rotating.FailedNotice(), 0), 0u) << notice;
    CloseHandle(reader);
    EXPECT_EQ(test::ReadFile(rotating.name), "one\ntwo\n");
    rotating.now += std::chrono::seconds(60);
    log.Append("three\n");
    EXPECT_EQ(log.TakeNotice(), "Rotazione del log " + rotating.name + " di nuovo riuscita");
    EXPECT_EQ(test::ReadFile(rotating.older), "one\ntwo\n");
    EXPECT_EQ(test::ReadFile(rotating.name), "three\n");
}

}  // namespace
}  // namespace sarvonite
