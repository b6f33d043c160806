/*
 * Cuts a command line into arguments and quotes a single argument for such a line. The two
 * functions mirror each other: the backslashes and quotes that QuoteArgument escapes are those
 * that SplitCommandLine undoes. The program name is read by simpler rules, so a quote inside it
 * cannot be escaped.
 */
#include "platform/CommandLine.h"

namespace sarvonite {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& ACommandLine) {
    std::vector<std::string> result;
    const size_t size = ACommandLine.size();
    size_t i = 0;

    // The program name knows no escapes.
    std::string program;
    if (i < size && ACommandLine[i] == '"') {
        ++i;
        while (i < size && ACommandLine[i] != '"') program += ACommandLine[i++];
        if (i < size) ++i;
    } else {
        while (i < size && !IsBlank(ACommandLine[i])) program += ACommandLine[i++];
    }
    // An empty line, or one starting with a blank, gives no items; a leading "" moves i and gives
    // an empty program name.
    if (program.empty() && i == 0) return result;
    result.push_back(program);

    for (;;) {
        while (i < size && IsBlank(ACommandLine[i])) ++i;
        if (i >= size) break;
        std::string argument;
        bool quoted = false;
        // An argument begun by a quote is kept even if it stays empty, so "" survives as an
        // argument.
        while (i < size && (quoted || !IsBlank(ACommandLine[i]))) {
            size_t backslashes = 0;
            while (i < size && ACommandLine[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < size && ACommandLine[i] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument += '"';
                    ++i;
                } else if (quoted && i + 1 < size && ACommandLine[i + 1] == '"') {
                    argument += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                argument.append(backslashes, '\\');
                // After backslashes the next character is left to the loop's test, since it may be
                // a blank that ends the argument.
                if (backslashes == 0 && i < size) argument += ACommandLine[i++];
            }
        }
        result.push_back(argument);
    }
    return result;
}

std::string QuoteArgument(const std::string& AArgument) {
    std::string result = "\"";
    size_t backslashes = 0;
    for (char c : AArgument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Doubles the pending backslashes and adds one for the quote: one backslash before a
            // quote becomes three.
            result.append(backslashes * 2 + 1, '\\');
        } else {
            result.append(backslashes, '\\');
        }
        backslashes = 0;
        result += c;
    }
    // Backslashes before the closing quote are doubled, or they would escape it.
    result.append(backslashes * 2, '\\');
    result += '"';
    return result;
}

}  // namespace sarvonite
