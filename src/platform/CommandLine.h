#pragma once

#include <string>
#include <vector>

namespace sarvonite {

// A program is started from one command-line text, as on Windows. The text is cut into
// arguments by the rules of the Windows C runtime, so the program sees what it would see
// there: the first item is the program (up to the closing quote when it starts with one,
// else up to the first blank); in the rest, blanks and tabs separate, double quotes group,
// 2n backslashes before a quote give n and the quote groups, 2n+1 give n and a literal quote,
// and "" inside a quoted part is a literal quote.
std::vector<std::string> SplitCommandLine(const std::string& ACommandLine);

// AArgument inside double quotes, with inner quotes and the backslashes before them escaped,
// so that SplitCommandLine gives it back as one argument, unchanged.
std::string QuoteArgument(const std::string& AArgument);

}  // namespace sarvonite
