#include "platform/Text.h"

#include <gtest/gtest.h>

namespace sarvonite {
namespace {

TEST(AnsiUpperCase, UpperCasesAndKeepsEverythingElse) {
    const std::pair<std::string, std::string> cases[] = {
        {"attivo", "ATTIVO"}, {"Attivo", "ATTIVO"}, {"ATTIVO ", "ATTIVO "}, {" attivo", " ATTIVO"},
        {"", ""},             {"a1-b_2", "A1-B_2"}, {"x\xFFy", "X\xFFY"},     {"\xC3", "\xC3"},
        // Beyond ASCII, by the locale's rules (the tests run in C.UTF-8).
        {"è", "È"},           {"perché", "PERCHÉ"}, {"città attiva", "CITTÀ ATTIVA"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(AnsiUpperCase(text), expected) << text;
}

}  // namespace
}  // namespace sarvonite
