#include "platform/Text.h"

#include <gtest/gtest.h>

#include "platform/Exception.h"

namespace sarvonite {
namespace {

TEST(AnsiUpperCase, UpperCasesAndKeepsEverythingElse) {
    const std::pair<std::string, std::string> cases[] = {
        {"attivo", "ATTIVO"}, {"Attivo", "ATTIVO"}, {"ATTIVO ", "ATTIVO "}, {" attivo", " ATTIVO"},
        {"", ""},             {"a1-b_2", "A1-B_2"}, {"x\xFFy", "X\xFFY"},     {"\xC3", "\xC3"},
        // Beyond ASCII, by the locale's rules (the tests run in C.UTF-8).
        {"è", "È"},           {"perché", "PERCHÉ"}, {"città attiva", "CITTÀ ATTIVA"},
        // A lead byte followed by no continuation byte is a byte alone: what follows is read anew.
        {"\xC3" "a", "\xC3" "A"}, {"\xE2\x82" "b", "\xE2\x82" "B"}, {"\xF0\x90\x90" "c", "\xF0\x90\x90" "C"},
        // Four bytes: a letter beyond U+FFFF (Deseret), a surrogate pair in UTF-16.
        {"x\xF0\x90\x90\xA8y", "X\xF0\x90\x90\x80Y"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(AnsiUpperCase(text), expected) << text;
}

#ifdef _WIN32
// The ANSI code page never gets a look-alike of a letter it lacks: that would be another name.
TEST(ToSystemCodePage, RefusesALetterThatTheCodePageLacksAndKeepsTheRest) {
    EXPECT_EQ(FromSystemCodePage(ToSystemCodePage("Foto Bella 1")), "Foto Bella 1");
    // No code page holds both Polish and Greek letters.
    try {
        ToSystemCodePage("Łódź ΑΒΓ");
        ADD_FAILURE() << "not refused";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message().rfind("Testo non rappresentabile nella code page di sistema ", 0), 0u) << e.Message();
        EXPECT_NE(e.Message().find(": Łódź ΑΒΓ"), std::string::npos) << e.Message();
    }
}
#endif

}  // namespace
}  // namespace sarvonite
