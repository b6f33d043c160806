#include "platform/Console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/Exception.h"
#include "support/Stdout.h"

namespace sarvonite {
namespace {

using ::testing::Property;
using ::testing::Throws;

TEST(Console, WritesTextsAsTheyAreAndLinesWithCrLf) {
    std::string out = test::CaptureStdout([] {
        Console::Write("Caricamento: ");
        Console::WriteLine("0");
        Console::WriteLine("");
    });
    EXPECT_EQ(out, "Caricamento: 0\r\n\r\n");
}

TEST(Console, LinesOfTwoThreadsNeverMix) {
    const std::string a(3000, 'a');
    const std::string b(3000, 'b');
    const int count = 200;
    std::string out = test::CaptureStdout([&] {
        std::thread first([&] {
            for (int i = 0; i < count; ++i) Console::WriteLine(a);
        });
        std::thread second([&] {
            for (int i = 0; i < count; ++i) Console::WriteLine(b);
        });
        first.join();
        second.join();
    });
    int as = 0, bs = 0;
    size_t position = 0;
    while (position < out.size()) {
        size_t end = out.find("\r\n", position);
        ASSERT_NE(end, std::string::npos);
        std::string line = out.substr(position, end - position);
        if (line == a) ++as;
        else if (line == b) ++bs;
        else FAIL() << "mixed line at " << position;
        position = end + 2;
    }
    EXPECT_EQ(as, count);
    EXPECT_EQ(bs, count);
}

TEST(Console, AFailedWriteRaisesInOutError) {
    // Standard output is back before the check, so that a failure can be read.
    auto writeToClosedOutput = [] {
        test::ScopedStdout closed(test::ScopedStdout::Closed);
        Console::WriteLine("lost");
    };
    EXPECT_THAT(writeToClosedOutput, Throws<EInOutError>(Property(&EInOutError::ErrorCode, EBADF)));
}

}  // namespace
}  // namespace sarvonite
