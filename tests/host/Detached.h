/*
 * Runs a program away from any terminal and lets a test watch it through its output file and its
 * exit. The constructor forks and execs, the parent keeps the process id and perhaps the pipe's
 * write end, and the destructor kills whatever has not been reaped. Ended must have returned true
 * before Status means anything. A separate helper runs a shell command to its end and collects
 * what it wrote.
 */
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/Files.h"
#include "support/ServiceFolder.h"

extern "C" char** environ;

namespace sarvonite::test {

// What a shell command writes, standard error included, and its exit status.
inline std::pair<std::string, int> CommandOutput(const std::string& ACommand) {
    std::string output;
    // Stays -1 if popen fails. Otherwise it is the wait status from pclose, so a command that
    // exits with 1 gives 256.
    int status = -1;
    if (FILE* pipe = popen((ACommand + " 2>&1").c_str(), "r")) {
        char buffer[256];
        for (size_t read; (read = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, read);
        status = pclose(pipe);
    }
    return {output, status};
}

// The program started as a supervisor starts it: in a session of its own, with no terminal;
// standard input /dev/null, or a pipe that the test keeps open; standard output to the file
// AOutput, standard error too unless AError names another; AEnvironment added to the test's own.
class Detached {
public:
    enum class Input { Null, Pipe };

    Detached(const std::string& AProgram, const std::string& AFolder, Input AInput, const std::string& AOutput,
             const std::vector<std::string>& AEnvironment = {}, const std::string& AError = "")
        : FOutput(AOutput) {
        // AEnvironment goes first, so a lookup that takes the first match, as glibc's getenv does,
        // prefers it to an inherited duplicate.
        std::vector<std::string> settings(AEnvironment);
        for (char** entry = environ; *entry; ++entry) settings.push_back(*entry);
        std::vector<char*> envp;
        // Pointers are taken only once settings is complete, since a growing vector moves its
        // strings. All of this precedes the fork because allocating is not async-signal-safe.
        for (auto& setting : settings) envp.push_back(setting.data());
        envp.push_back(nullptr);
        int input[2] = {-1, -1};
        if (AInput == Input::Pipe && pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        const int output = open(AOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (output < 0) throw std::runtime_error("cannot write " + AOutput);
        // With dup both streams share one file offset, so they append after each other instead of
        // overwriting.
        const int error = AError.empty() ? dup(output) : open(AError.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (error < 0) throw std::runtime_error("cannot write " + AError);
        FPid = fork();
        if (FPid < 0) throw std::runtime_error("fork failed");
        if (FPid == 0) {
            // Only async-signal-safe calls until exec.
            setsid();
            const int in = AInput == Input::Pipe ? input[0] : open("/dev/null", O_RDONLY);
            dup2(in, STDIN_FILENO);
            dup2(output, STDOUT_FILENO);
            dup2(error, STDERR_FILENO);
            closefrom(STDERR_FILENO + 1);
            // The output files were opened before this, so their relative paths follow the test's
            // folder, while a relative AProgram would follow AFolder. Exit code 126 means chdir
            // failed, 127 that execve did.
            if (chdir(AFolder.c_str()) != 0) _exit(126);
            char* argv[] = {const_cast<char*>(AProgram.c_str()), nullptr};
            execve(AProgram.c_str(), argv, envp.data());
            _exit(127);
        }
        close(output);
        close(error);
        if (AInput == Input::Pipe) {
            close(input[0]);
            // While this end stays open, the program's standard input sees no end of file.
            FInput = input[1];
        }
    }

    ~Detached() {
        // A reaped process id may already belong to another process, so it must not be signalled.
        if (!FReaped) {
            kill(FPid, SIGKILL);
            waitpid(FPid, nullptr, 0);
        }
        if (FInput >= 0) close(FInput);
    }

    Detached(const Detached&) = delete;
    Detached& operator=(const Detached&) = delete;

    pid_t Pid() const { return FPid; }
    std::string Output() const { return test::ReadFile(FOutput); }
    bool WaitForOutput(const std::string& AText) const {
        return test::WaitUntil([&] { return Output().find(AText) != std::string::npos; });
    }
    bool Ended(double ASeconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(ASeconds);
        while (!FReaped) {
            // Polled before the deadline is checked, so even a bound of 0 looks once. FReaped
            // keeps later calls from waiting again.
            if (waitpid(FPid, &FStatus, WNOHANG) == FPid) {
                FReaped = true;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    int Status() const { return FStatus; }

private:
    std::string FOutput;
    pid_t FPid = 0;
    int FInput = -1;
    bool FReaped = false;
    int FStatus = 0;
};

}  // namespace sarvonite::test
