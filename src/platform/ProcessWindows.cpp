// CreateProcessW with no application name, so the program is the command line's first item;
// the command line in a writable buffer of its own, since CreateProcessW may write into it.
// No security attributes and no handle inherited; CREATE_NEW_PROCESS_GROUP keeps the console's
// Ctrl+C from the child, NORMAL_PRIORITY_CLASS, and no console flag, so the child shares this
// console; this process's environment and current folder; a zeroed STARTUPINFOW with only its
// size. Then an unlimited wait, the exit code, and both handles closed, process then thread.

#include <windows.h>

#include "platform/Exception.h"
#include "platform/Process.h"
#include "platform/WindowsText.h"

namespace sarvonite {

// GetBinaryTypeW: what CreateProcessW would find missing or refuse as no program.
void CheckStartable(const std::string& AProgram) {
    DWORD type = 0;
    if (!GetBinaryTypeW(Utf8ToWide(AProgram).c_str(), &type)) {
        throw EOSError::FromCode(static_cast<int>(GetLastError()), "", AProgram);
    }
}

uint32_t RunProcess(const std::string& ACommandLine) {
    std::wstring commandLine = Utf8ToWide(ACommandLine);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &process)) {
        const DWORD error = GetLastError();
        const std::vector<std::string> arguments = SplitCommandLine(ACommandLine);
        throw EOSError::FromCode(static_cast<int>(error), "CreateProcessW", arguments.empty() ? "" : arguments[0]);
    }

    const char* failed = nullptr;
    DWORD exitCode = 0;
    if (WaitForSingleObject(process.hProcess, INFINITE) == WAIT_FAILED) {
        failed = "WaitForSingleObject";
    } else if (!GetExitCodeProcess(process.hProcess, &exitCode)) {
        failed = "GetExitCodeProcess";
    }
    // Taken before CloseHandle can change it.
    const DWORD error = failed ? GetLastError() : ERROR_SUCCESS;
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    if (failed) throw EOSError::FromCode(static_cast<int>(error), failed);
    return exitCode;
}

// ExitProcess would still call every library's detach, the database client's among them.
void EndProcessAtOnce(int AStatus) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(AStatus));
    for (;;) Sleep(INFINITE);
}

}  // namespace sarvonite
