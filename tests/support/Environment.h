#pragma once

#include <optional>
#include <string>

namespace sarvonite::test {

// Sets an environment variable for good, or unsets it (no value), for this process and the
// processes it starts.
void SetEnv(const std::string& AName, const std::optional<std::string>& AValue);

// Sets an environment variable, or unsets it (no value), until the object goes; then the
// variable has its earlier value again, or is absent again. Also when an assertion ends
// the test early.
class ScopedEnv {
public:
    ScopedEnv(std::string AName, const std::optional<std::string>& AValue);
    ~ScopedEnv();
    ScopedEnv(ScopedEnv&& AOther) noexcept;
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ScopedEnv& operator=(ScopedEnv&&) = delete;

private:
    std::string FName;  // empty once moved from
    std::optional<std::string> FEarlier;
};

// Ends the test program with AStatus, its streams flushed. On Windows at once: under Wine, the
// Linux client's own clean-up at exit can fail after a failed connection, end the process
// abnormally and lose the status, so that a failed test would pass.
[[noreturn]] void EndTestProgram(int AStatus);

}  // namespace sarvonite::test
