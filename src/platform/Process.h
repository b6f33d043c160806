#pragma once

#include <cstdint>
#include <string>

#include "platform/CommandLine.h"

namespace sarvonite {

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

// Runs programs as RunProcess does; the publisher launcher receives one.
class TProcessRunner {
public:
    virtual ~TProcessRunner() = default;
    virtual uint32_t Run(const std::string& ACommandLine) = 0;
    virtual void CheckStartable(const std::string& AProgram) = 0;
};

// Ends this process with AStatus at once: no handler runs and no library is unloaded, so that a
// thread held in a call that may never return cannot hold up the end.
[[noreturn]] void EndProcessAtOnce(int AStatus);

// RunProcess and CheckStartable themselves.
TProcessRunner& SystemProcesses();

}  // namespace sarvonite
