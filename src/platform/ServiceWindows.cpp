// StartServiceCtrlDispatcherW, which fails with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT in a
// program that the service manager did not start. The manager calls the service's main
// function on a thread of its own and its controls on the dispatcher's thread; the status goes
// back through SetServiceStatus.

#include <windows.h>
// After windows.h, which these need.
#include <knownfolders.h>
#include <shlobj.h>

#include <mutex>

#include "platform/ConsoleInput.h"
#include "platform/Exception.h"
#include "platform/Service.h"
#include "platform/WindowsText.h"

namespace sarvonite {

namespace {

struct TServiceState {
    std::wstring name;
    std::function<int()> body;
    SERVICE_STATUS_HANDLE handle = nullptr;
    SERVICE_STATUS status{};
    std::mutex lock;
};

TServiceState& State() {
    static TServiceState state;
    return state;
}

void Report(DWORD AState, DWORD AWaitHint = 0, int AExitCode = 0) {
    TServiceState& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.handle) return;
    SERVICE_STATUS& status = state.status;
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = AState;
    status.dwControlsAccepted =
        AState == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN | SERVICE_ACCEPT_PARAMCHANGE : 0;
    status.dwWin32ExitCode = AExitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = static_cast<DWORD>(AExitCode);
    status.dwWaitHint = AWaitHint;
    status.dwCheckPoint = AState == SERVICE_START_PENDING || AState == SERVICE_STOP_PENDING ? status.dwCheckPoint + 1 : 0;
    SetServiceStatus(state.handle, &status);
}

DWORD WINAPI OnControl(DWORD AControl, DWORD, void*, void*) {
    switch (AControl) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            ConsoleInput::Post(TConsoleEvent::Stop);
            return NO_ERROR;
        case SERVICE_CONTROL_PARAMCHANGE:
            ConsoleInput::Post(TConsoleEvent::Reload);
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    TServiceState& state = State();
    state.handle = RegisterServiceCtrlHandlerExW(state.name.c_str(), OnControl, nullptr);
    if (!state.handle) return;
    Report(SERVICE_START_PENDING, 30000);
    int exitCode = 1;
    try {
        exitCode = state.body();
    } catch (...) {
        // The body reports its own failures; the manager learns of them from the exit code.
    }
    Report(SERVICE_STOPPED, 0, exitCode);
}

}  // namespace

bool TService::Run(const std::string& AName, const std::function<int()>& ABody) {
    // The service manager starts its services without a console: a program that has one was
    // started by someone else, and need not ask (Wine keeps such a program waiting 10 s for
    // an answer that never comes).
    if (GetConsoleCP() != 0) return false;
    TServiceState& state = State();
    state.name = Utf8ToWide(AName);
    state.body = ABody;
    SERVICE_TABLE_ENTRYW table[] = {{state.name.data(), ServiceMain}, {nullptr, nullptr}};
    if (StartServiceCtrlDispatcherW(table)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) return false;
    throw EOSError::FromCode(static_cast<int>(error), "StartServiceCtrlDispatcherW");
}

void TService::Running() { Report(SERVICE_RUNNING); }

void TService::Stopping(std::chrono::milliseconds AWaitHint) {
    Report(SERVICE_STOP_PENDING, static_cast<DWORD>(AWaitHint.count()));
}

void TService::Notify(const std::string&) {}

bool TService::Notifying() { return false; }

std::string TService::DataFolder(const std::string& AName) {
    // The system's own answer, not the environment's, which a service's may lack or differ in.
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &path);
    if (FAILED(result)) {
        CoTaskMemFree(path);
        throw EOSError::FromCode(static_cast<int>(result), "SHGetKnownFolderPath ProgramData");
    }
    const std::string folder = WideToUtf8(path) + "\\" + AName;
    CoTaskMemFree(path);
    MakeFolder(folder);
    return folder + "\\";
}

void MakeFolder(const std::string& AFolder) {
    if (!CreateDirectoryW(Utf8ToWide(AFolder).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        throw EOSError::FromCode(static_cast<int>(GetLastError()), "CreateDirectoryW", AFolder);
    }
}

}  // namespace sarvonite
