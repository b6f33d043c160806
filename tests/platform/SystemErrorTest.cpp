/*
 * Checks over a table of texts that FillInsert puts the name in place of %1, or removes a
 * placeholder left unfilled.
 */
#include "platform/SystemError.h"

#include <gtest/gtest.h>

namespace sarvonite {
namespace {

// With an empty insert the blank beside %1 goes too: "for %1." becomes "for." and "%1 is" becomes
// "is". An unfilled %2 goes likewise.
TEST(FillInsert, PutsTheNameInThePlaceholderOrTakesThePlaceholderAwayCleanly) {
    const struct {
        std::string text, insert, filled;
    } cases[] = {
        {"Bad EXE format for %1.", "gds32.dll", "Bad EXE format for gds32.dll."},
        {"%1 is not a valid Win32 application.", "C:\\Foto\\gds32.dll", "C:\\Foto\\gds32.dll is not a valid Win32 application."},
        {"Bad EXE format for %1.", "", "Bad EXE format for."},
        {"%1 is not a valid Win32 application.", "", "is not a valid Win32 application."},
        {"The file %1 is bigger than %2.", "a.log", "The file a.log is bigger than."},
        {"No placeholder, 100% sure.", "x", "No placeholder, 100% sure."},
        {"", "x", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(FillInsert(c.text, c.insert), c.filled) << c.text;
}

}  // namespace
}  // namespace sarvonite
