#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/CommandLine.h"

namespace sarvonite {

// One run of a program, under way or ended. The program heads a group of its own (a process
// group on Linux, a job object on Windows) that every process it starts joins, so that the run
// can be ended whole. Destroying a run that has not been waited for waits for its program.
class TProcessRun {
public:
    virtual ~TProcessRun() = default;
    // Waits for the program to end and gives its exit code, as RunProcess does; once only.
    virtual uint32_t Wait() = 0;
    // Asks the program and every process of its group to end: SIGTERM to the group on Linux;
    // on Windows the job is ended at once. Only before Wait.
    virtual void AskToEnd() = 0;
    // Ends at once whatever is left of the group, the program's end included: SIGKILL to the
    // group on Linux, the job on Windows. Only before Wait. What the program left running when
    // it ended by itself is not touched unless this is called.
    virtual void EndAll() = 0;
};

// Starts the program of ACommandLine as RunProcess does, without waiting for it. AOnEnd, when
// given, is called once, from a thread of the run's own, as soon as the program has ended.
// Raises EOSError, with the system's error code, when the program cannot be started.
std::unique_ptr<TProcessRun> StartProcess(const std::string& ACommandLine, std::function<void()> AOnEnd = {});

// Runs the program of ACommandLine, its first item as SplitCommandLine cuts it, and waits for
// it without limit; gives its exit code. The program runs with this process's environment,
// current folder, standard output and error; it does not receive the console's Ctrl+C, is never
// suspended for reading the keyboard, and inherits no other open file. A program that ends
// abnormally never gives 0. Raises EOSError, with the system's error code, when the program
// cannot be started.
uint32_t RunProcess(const std::string& ACommandLine);

// Raises EOSError, with the system's error code, when the program AProgram could not be
// started now: it is missing, not a file, not executable, or not a program the system runs.
void CheckStartable(const std::string& AProgram);

// Starts programs as StartProcess does; the publisher launcher receives one.
class TProcessRunner {
public:
    virtual ~TProcessRunner() = default;
    virtual std::unique_ptr<TProcessRun> Start(const std::string& ACommandLine, std::function<void()> AOnEnd) = 0;
    virtual void CheckStartable(const std::string& AProgram) = 0;
    // Starts the program and waits for it.
    uint32_t Run(const std::string& ACommandLine) { return Start(ACommandLine, {})->Wait(); }
};

// Ends this process with AStatus at once: no handler runs and no library is unloaded, so that a
// thread held in a call that may never return cannot hold up the end.
[[noreturn]] void EndProcessAtOnce(int AStatus);

// StartProcess and CheckStartable themselves.
TProcessRunner& SystemProcesses();

}  // namespace sarvonite
