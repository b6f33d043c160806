#pragma once

#include <cstdint>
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

// Runs the program of ACommandLine and waits for it without limit; gives its exit code
// (a program ended by a signal gives 128 plus the signal number, never 0).
// The program runs in a process group of its own, with standard input from /dev/null,
// this process's standard output and error, environment and current folder, and no other
// descriptor. Raises EOSError when the program cannot be started.
uint32_t RunProcess(const std::string& ACommandLine);

}  // namespace sarvonite
