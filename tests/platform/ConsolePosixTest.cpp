#include "platform/Console.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Exception.h"
#include "support/Stdout.h"

namespace sarvonite {
namespace {


TEST(Console, AWriteToAPipeThatNobodyReadsIsLostWithTheSystemsReasonOnStandardError) {
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    close(pipeEnds[0]);
    // As the program's signal policy has it: a write to a reader that has gone fails.
    const auto previous = signal(SIGPIPE, SIG_IGN);
    test::ScopedStderr error;
    {
        test::ScopedStdout broken(pipeEnds[1]);
        EXPECT_FALSE(Console::WriteLine("lost"));
    }
    close(pipeEnds[1]);
    signal(SIGPIPE, previous);
    EXPECT_EQ(error.Written(), "Sarvonite: righe non scritte su standard output: I/O error " + std::to_string(EPIPE) +
                                   " (" + std::strerror(EPIPE) + "); si continua a pubblicare\n");
    EXPECT_EQ(test::CaptureStdout([] { Console::WriteLine("back"); }),
              "Scrittura delle righe ripresa; testi non scritti: 1\r\nback\r\n");
}

TEST(Console, ShowsControlCharactersAsQuestionMarks) {
    const struct {
        std::string text;
        std::string shown;
    } cases[] = {
        {"Foto Bella", "Foto Bella"},
        {"A\x1b]0;titolo\x07" "B", "A?]0;titolo?B"},
        {"\x1b[31mrosso\x1b[0m", "?[31mrosso?[0m"},
        {"sopra\rsotto", "sopra?sotto"},
        {"a\nb\tc", "a?b?c"},
        {std::string("nul\0", 4) + "\x7f", "nul??"},
        // C1 controls in UTF-8 (U+0085, U+009B), and letters next to them.
        {"a\xc2\x85" "b\xc2\x9b" "31m", "a?b?31m"},
        {"\xc2\xa0\xc3\xa8 \xe2\x82\xac", "\xc2\xa0\xc3\xa8 \xe2\x82\xac"},
        // A line break of a message stays one.
        {"Fallita connessione USER.FDB\r\nI/O error", "Fallita connessione USER.FDB\r\nI/O error"},
        {"\r\r\n\n", "?\r\n?"},
        // Bytes that are not UTF-8 are no control characters.
        {"\x9b\xc2", "\x9b\xc2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Console::Printable(c.text), c.shown) << c.text;
        EXPECT_EQ(test::CaptureStdout([&] { Console::WriteLine(c.text); }), c.shown + "\r\n") << c.text;
        EXPECT_EQ(test::CaptureStdout([&] { Console::Write(c.text); }), c.shown) << c.text;
    }
}

}  // namespace
}  // namespace sarvonite
