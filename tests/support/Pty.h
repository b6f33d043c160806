#pragma once

#include <sys/types.h>
#include <termios.h>

#include <string>

namespace sarvonite::test {

// A program run on a pseudo-terminal of its own, as an operator runs it in a console: the
// terminal is its controlling terminal and standard input, output and error. The terminal
// starts in the usual cooked mode, but passes output unchanged (no CR added to LF), so that
// what the program writes can be compared byte for byte.
class PtyProcess {
public:
    PtyProcess(const std::string& AProgram, const std::string& AFolder);
    ~PtyProcess();
    PtyProcess(const PtyProcess&) = delete;
    PtyProcess& operator=(const PtyProcess&) = delete;

    pid_t Pid() const { return FPid; }
    // Types bytes at the keyboard.
    void Type(const std::string& ABytes);
    // Waits, within a generous bound, until the output so far contains AText.
    bool WaitForOutput(const std::string& AText);
    // The output so far; what is waiting is read first, until the program has been quiet for
    // AQuietMs (0: only what has already arrived).
    const std::string& Output(int AQuietMs = 50);
    // The terminal's mode as the program left it.
    struct termios Mode() const;
    // True when the program has ended, within ASeconds.
    bool Ended(double ASeconds);
    // The wait status of the ended program (waits within a generous bound, then kills it).
    int Wait();

private:
    bool Drain(int ATimeoutMs);
    int FMaster = -1;
    pid_t FPid = 0;
    bool FReaped = false;
    int FStatus = 0;
    std::string FOutput;
};

// The terminal mode a PtyProcess starts with.
struct termios InitialPtyMode();
bool SameMode(const struct termios& A, const struct termios& B);
// A pseudo-terminal of 24 rows of 200 columns in the initial mode: its master, close-on-exec, into
// AMaster; gives its slave.
int OpenPty(int& AMaster);

}  // namespace sarvonite::test
