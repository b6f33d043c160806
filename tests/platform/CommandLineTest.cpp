/*
 * Checks the splitter against a table of command lines, then uses it to check the quoter: what one
 * quotes, the other must read back as a single unchanged argument.
 */
#include "platform/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sarvonite {
namespace {

using Args = std::vector<std::string>;

struct SplitCase {
    std::string commandLine;
    Args expected;
};

TEST(SplitCommandLine, FollowsTheWindowsRuntimeRules) {
    // Backslashes are special only before a quote: each pair gives one, and an odd one left over
    // makes the quote literal. So three and a quote give one backslash and a quote, while two give
    // one and let the quote close.
    const SplitCase cases[] = {
        {R"("C:\Foto\DariziziRodor.exe" 7 001 PUBBLICAFOTO 42)",
         {R"(C:\Foto\DariziziRodor.exe)", "7", "001", "PUBBLICAFOTO", "42"}},
        {R"("/a b/tool" -7  PUBBLICAFOTO -42)", {"/a b/tool", "-7", "PUBBLICAFOTO", "-42"}},
        {R"("/t" 1 "" X 2)", {"/t", "1", "", "X", "2"}},
        {"/t a\tb", {"/t", "a", "b"}},
        {R"(/t "a b"c d)", {"/t", "a bc", "d"}},
        {R"(/t a\\b)", {"/t", R"(a\\b)"}},
        {R"(/t a\"b)", {"/t", R"(a"b)"}},
        {R"(/t a\\\"b)", {"/t", R"(a\"b)"}},
        {R"(/t "a\\" b)", {"/t", R"(a\)", "b"}},
        {R"(/t "a""b")", {"/t", R"(a"b)"}},
        {R"(/t a\)", {"/t", R"(a\)"}},
        // The program name knows no escapes.
        {R"("C:\dir\" x)", {R"(C:\dir\)", "x"}},
        {R"(prog\ x)", {R"(prog\)", "x"}},
        {"/t   ", {"/t"}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.commandLine), c.expected) << c.commandLine;
}

TEST(QuoteArgument, GivesBackEveryTextAsOneArgument) {
    const std::string texts[] = {"",     "a b",    R"(a"b)",  R"(a\)",    R"(a\\")", R"(\")",
                                 "a\tb", R"(x\y)", R"("")",   "Rossi & C", R"( \" )"};
    for (const auto& text : texts) {
        // The text follows /t because the first word is split without escapes.
        EXPECT_EQ(SplitCommandLine("/t " + QuoteArgument(text)), (Args{"/t", text})) << QuoteArgument(text);
    }
    // The last backslash is doubled so that it does not escape the closing quote.
    EXPECT_EQ(QuoteArgument(R"(a "b" \)"), R"("a \"b\" \\")");
}

}  // namespace
}  // namespace sarvonite
