#include "platform/Console.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support/Stdout.h"

namespace sarvonite {
namespace {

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

TEST(Console, PrintableHoldsBothEndsOfEachControlRangeAndNoMore) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {std::string(1, '\0'), "?"},
        {"\x1f", "?"},
        {" ", " "},
        {"~", "~"},
        {"\x7f", "?"},
        {"\xc2\x80", "?"},                  // U+0080
        {"\xc2\x9f", "?"},                  // U+009F
        {"\xc2\xa0", "\xc2\xa0"},           // U+00A0
        {"\xc3\x80\xc3\x9f", "\xc3\x80\xc3\x9f"},  // U+00C0, U+00DF
        {"\xe2\x80\x9f", "\xe2\x80\x9f"},   // U+201F
        // Bytes that are not UTF-8 are kept.
        {"\x80\x9f", "\x80\x9f"},
        {"a\xc2", "a\xc2"},
        {"\xc2" "A", "\xc2" "A"},
    };
    for (const auto& c : cases) EXPECT_EQ(Console::Printable(c.text), c.shown) << ::testing::PrintToString(c.text);
}

}  // namespace
}  // namespace sarvonite
