/*
 * Runs the console writer against a captured, a closed and a shared standard output, and its
 * control-character filter against a table. A loss is remembered from one call to the next, so the
 * closed output has to be given up before a later write can succeed and report it.
 */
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

// A closed standard output: the texts are lost, never raised; the loss is said once on standard
// error with the system's reason, and counted where the lines go once they can be written again.
TEST(Console, TextsThatCannotBeWrittenAreLostAndSaidOnceOnStandardErrorThenCountedWhenWritingWorksAgain) {
    // The count runs on through the process, so only its growth is compared.
    const unsigned long long before = Console::Lost();
    test::ScopedStderr error;
    {
        test::ScopedStdout closed(test::ScopedStdout::Closed);
        EXPECT_FALSE(Console::Write("Caricamento: "));
        EXPECT_FALSE(Console::WriteLine("lost"));
    }
    EXPECT_EQ(Console::Lost() - before, 2u);
    const std::string said = error.Written();
    EXPECT_EQ(said.rfind("Sarvonite: righe non scritte su standard output: I/O error ", 0), 0u) << said;
    // The first line feed is also the last character: the second failed write added no line.
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    EXPECT_NE(said.find(" ("), std::string::npos) << said;
    // The first write that works puts the notice ahead of its own text; the next one below must
    // not repeat it.
    EXPECT_EQ(test::CaptureStdout([] { EXPECT_TRUE(Console::WriteLine("back")); }),
              "Scrittura delle righe ripresa; testi non scritti: 2\r\nback\r\n");
    EXPECT_EQ(test::CaptureStdout([] { Console::WriteLine("and on"); }), "and on\r\n");
    EXPECT_EQ(error.Written(), said);
}

TEST(Console, LinesOfTwoThreadsNeverMix) {
    const std::string a(3000, 'a');
    const std::string b(3000, 'b');
    const int count = 200;
    // Both threads are joined inside the capture, so no line is written after it ends.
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
    // Each piece up to a line break must equal one text whole. A break written apart from its text
    // would show here as a line too long or empty.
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
    // The zero byte is built with a length because a literal would end at it, and the A after c2
    // stands in its own literal so that it is not read as another hex digit. U+00DF ends in 9f
    // like U+009F, but after c3, so it must stay.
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
    // The failing text is printed escaped, since its raw bytes may be invisible.
    for (const auto& c : cases) EXPECT_EQ(Console::Printable(c.text), c.shown) << ::testing::PrintToString(c.text);
}

}  // namespace
}  // namespace sarvonite
