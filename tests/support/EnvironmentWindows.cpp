// Two copies of the environment: the C runtime's, which getenv reads, and the process's, which
// GetEnvironmentVariableW reads and CreateProcessW hands on. Both are set.

#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "platform/WindowsText.h"
#include "support/Environment.h"

namespace sarvonite::test {

void SetEnv(const std::string& AName, const std::optional<std::string>& AValue) {
    // An empty value removes the variable from the C runtime's copy: Windows has no empty ones.
    _putenv_s(AName.c_str(), AValue ? AValue->c_str() : "");
    const std::wstring value = AValue ? Utf8ToWide(*AValue) : std::wstring();
    SetEnvironmentVariableW(Utf8ToWide(AName).c_str(), AValue ? value.c_str() : nullptr);
}

void EndTestProgram(int AStatus) {
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(AStatus));
    std::_Exit(AStatus);
}

}  // namespace sarvonite::test
