/*
 * Changes the C library's environment, which getenv reads.
 */
#include <cstdlib>

#include "support/Environment.h"

namespace sarvonite::test {

void SetEnv(const std::string& AName, const std::optional<std::string>& AValue) {
    if (AValue) {
        setenv(AName.c_str(), AValue->c_str(), 1);
    } else {
        unsetenv(AName.c_str());
    }
}

// Runs atexit handlers and flushes C streams, but leaves callers' locals undestroyed.
void EndTestProgram(int AStatus) { std::exit(AStatus); }

}  // namespace sarvonite::test
