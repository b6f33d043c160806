// CreateProcessW with no application name, so the program is the command line's first item;
// the command line in a writable buffer of its own, since CreateProcessW may write into it.
// No security attributes and no handle inherited; CREATE_NEW_PROCESS_GROUP keeps the console's
// Ctrl+C from the child, NORMAL_PRIORITY_CLASS, and no console flag, so the child shares this
// console; this process's environment and current folder; a zeroed STARTUPINFOW with only its
// size. The child is created suspended and put in a job object of its own before it runs, so that
// every process it starts is in the job too and ending the job ends them all. The job does not
// kill on close: what the program leaves running when it ends by itself lives on.
//
// A thread of the run waits without limit for the program's end. Wait then takes the exit code
// and closes the process, thread and job handles.

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Exception.h"
#include "platform/Process.h"
#include "platform/WindowsText.h"

namespace sarvonite {

namespace {

// One program, its job (or none) and the thread that watches for its end.
class TWindowsRun : public TProcessRun {
public:
    TWindowsRun(const PROCESS_INFORMATION& AProcess, HANDLE AJob, std::function<void()> AOnEnd)
        : FProcess(AProcess.hProcess), FThread(AProcess.hThread), FJob(AJob) {
        try {
            FWatcher = std::thread(&TWindowsRun::Watch, this, std::move(AOnEnd));
        } catch (const std::system_error& e) {
            // Without a watcher the run could not tell its end: the program goes, with its job.
            EndGroup();
            CloseHandles();
            throw EOSError::FromCode(e.code().value(), "thread creation");
        }
    }

    ~TWindowsRun() override {
        try {
            Wait();
        } catch (const std::exception&) {
            // A destructor cannot report; the handles are closed all the same.
        }
    }

    uint32_t Wait() override {
        if (FWatcher.joinable()) FWatcher.join();
        std::lock_guard<std::mutex> guard(FLock);
        if (FClosed) return FExitCode;
        const char* failed = nullptr;
        DWORD error = ERROR_SUCCESS;
        DWORD exitCode = 0;
        if (FWatchError != ERROR_SUCCESS) {
            failed = "WaitForSingleObject";
            error = FWatchError;
        } else if (!GetExitCodeProcess(FProcess, &exitCode)) {
            failed = "GetExitCodeProcess";
            // Taken before CloseHandle can change it.
            error = GetLastError();
        }
        CloseHandles();
        if (failed) throw EOSError::FromCode(static_cast<int>(error), failed);
        FExitCode = exitCode;
        return FExitCode;
    }

    // A job cannot be asked: both end it at once.
    void AskToEnd() override { End(); }
    void EndAll() override { End(); }

private:
    void Watch(std::function<void()> AOnEnd) {
        if (WaitForSingleObject(FProcess, INFINITE) == WAIT_FAILED) FWatchError = GetLastError();
        if (AOnEnd) AOnEnd();
    }

    // Under the lock that Wait closes the handles under, so a request from another thread never
    // meets a closed handle.
    void End() {
        std::lock_guard<std::mutex> guard(FLock);
        if (FClosed || EndGroup()) return;
        const DWORD error = GetLastError();
        // TerminateProcess refuses a program that has already ended: nothing is left to end.
        if (!FJob && WaitForSingleObject(FProcess, 0) == WAIT_OBJECT_0) return;
        throw EOSError::FromCode(static_cast<int>(error), FJob ? "TerminateJobObject" : "TerminateProcess");
    }

    // Without a job, the program alone.
    bool EndGroup() { return FJob ? TerminateJobObject(FJob, 1) : TerminateProcess(FProcess, 1); }

    void CloseHandles() {
        FClosed = true;
        CloseHandle(FProcess);
        CloseHandle(FThread);
        if (FJob) CloseHandle(FJob);
    }

    const HANDLE FProcess;
    const HANDLE FThread;
    // Null when the program runs outside a job of its own.
    const HANDLE FJob;
    std::thread FWatcher;
    // Written by the watcher before it ends; read after the join.
    DWORD FWatchError = ERROR_SUCCESS;
    std::mutex FLock;
    bool FClosed = false;
    uint32_t FExitCode = 0;
};

}  // namespace

// GetBinaryTypeW: what CreateProcessW would find missing or refuse as no program.
void CheckStartable(const std::string& AProgram) {
    DWORD type = 0;
    if (!GetBinaryTypeW(Utf8ToWide(AProgram).c_str(), &type)) {
        throw EOSError::FromCode(static_cast<int>(GetLastError()), "", AProgram);
    }
}

std::unique_ptr<TProcessRun> StartProcess(const std::string& ACommandLine, std::function<void()> AOnEnd) {
    std::wstring commandLine = Utf8ToWide(ACommandLine);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                        &startup, &process)) {
        const DWORD error = GetLastError();
        const std::vector<std::string> arguments = SplitCommandLine(ACommandLine);
        throw EOSError::FromCode(static_cast<int>(error), "CreateProcessW", arguments.empty() ? "" : arguments[0]);
    }

    // When no job can be had (this process may itself be in a job that allows none inside it),
    // the program runs without one, and ending the run ends the program alone.
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (job && !AssignProcessToJobObject(job, process.hProcess)) {
        CloseHandle(job);
        job = nullptr;
    }
    if (ResumeThread(process.hThread) == static_cast<DWORD>(-1)) {
        const DWORD error = GetLastError();
        TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        if (job) CloseHandle(job);
        throw EOSError::FromCode(static_cast<int>(error), "ResumeThread");
    }
    return std::make_unique<TWindowsRun>(process, job, std::move(AOnEnd));
}

// ExitProcess would still call every library's detach, the database client's among them.
void EndProcessAtOnce(int AStatus) {
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(AStatus));
    for (;;) Sleep(INFINITE);
}

}  // namespace sarvonite
