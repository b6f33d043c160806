#include "platform/KeyParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sarvonite {
namespace {

constexpr int Never = -1;

struct KeysCase {
    const char* name;
    std::string ahead;                // typed before the prompt: no timing
    std::vector<std::string> during;  // typed during the wait, key by key, with a pause after each
    int escapeAt;                     // bytes read when ESC is told, or Never
};

// Feeds the parser as the terminal reader does: the keys typed ahead, then each key of the wait
// and, when the parser waits with a limit, the silence after it.
int EscapeAt(const KeysCase& ACase) {
    TKeyParser keys;
    int read = 0;
    for (char byte : ACase.ahead) {
        ++read;
        if (keys.Feed(static_cast<unsigned char>(byte), true)) return read;
    }
    for (const std::string& key : ACase.during) {
        for (char byte : key) {
            ++read;
            if (keys.Feed(static_cast<unsigned char>(byte), false)) return read;
        }
        if (keys.TimeoutMs() >= 0 && keys.Timeout()) return read;
    }
    return Never;
}

TEST(TKeyParser, TellsEscapeFromOtherKeys) {
    const KeysCase cases[] = {
        // During the wait: a lone ESC is ESC, a sequence or Alt+key is another key.
        {"ESC", "", {"\x1b"}, 1},
        {"keys, then ESC", "", {"x", "\r", "\x1b"}, 3},
        {"arrows and function keys", "", {"\x1b[A", "\x1b[15~", "\x1bOP", "\x1b[1;5D"}, Never},
        {"an arrow, then ESC", "", {"\x1b[D", "\x1b"}, 4},
        {"Alt+x", "", {"\x1bx"}, Never},
        {"Alt+x, then ESC", "", {"\x1bx", "\x1b"}, 3},
        {"ESC twice at once", "", {"\x1b\x1b"}, 2},
        {"a control sequence cut short, then ESC", "", {"\x1b[1;5", "\x1b"}, 6},
        {"a single shift cut short, then ESC", "", {"\x1bO", "\x1b"}, 3},
        // Typed before the prompt: ESC followed by anything but '[' or 'O' is ESC.
        {"ESC and a letter, ahead", "\x1bx", {}, 2},
        {"ESC twice, ahead", "\x1b\x1b", {}, 2},
        {"an arrow, then ESC and a digit, ahead", "\x1b[A\x1b" "1", {}, 5},
        {"an arrow, F1 and F5, ahead", "\x1b[A\x1bOP\x1b[15~", {""}, Never},
        // ESC last among the keys typed ahead: what follows during the wait tells.
        {"ESC last, ahead, then nothing", "ab\x1b", {""}, 3},
        {"ESC last, ahead, then a letter at once", "ab\x1b", {"x"}, Never},
        {"ESC last, ahead, then the rest of an arrow", "\x1b", {"[A"}, Never},
    };
    for (const KeysCase& c : cases) EXPECT_EQ(EscapeAt(c), c.escapeAt) << c.name;
}

TEST(TKeyParser, WaitsWithoutLimitBetweenKeysAndBrieflyWithinOne) {
    const struct {
        std::string keys;
        int timeoutMs;
    } cases[] = {
        {"", -1},
        {"x", -1},
        {"\x1b", TKeyParser::SequenceTimeoutMs},
        {"\x1b[1;5", TKeyParser::SequenceTimeoutMs},
        {"\x1bO", TKeyParser::SequenceTimeoutMs},
        {"\x1b[1;5D", -1},
        {"\x1bOP", -1},
        {"\x1bx", -1},
    };
    for (const auto& c : cases) {
        TKeyParser keys;
        for (char byte : c.keys) keys.Feed(static_cast<unsigned char>(byte), false);
        EXPECT_EQ(keys.TimeoutMs(), c.timeoutMs) << ::testing::PrintToString(c.keys);
    }
}

}  // namespace
}  // namespace sarvonite
