/*
 * Starts a program on the slave end of a pseudo-terminal and talks to it through the master.
 * Output is gathered only when a method drains the master, so the waiting methods drain between
 * their polls: a program that fills the terminal's buffer would otherwise block and never end.
 * FReaped records that waitpid has collected the process; from then on its pid may belong to
 * another process and must not be signalled.
 */
#include "support/Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace sarvonite::test {

namespace {

constexpr int BoundMs = 30000;

}  // namespace

struct termios InitialPtyMode() {
    struct termios mode {};
    mode.c_iflag = ICRNL | IXON;
    mode.c_oflag = 0;
    mode.c_cflag = CS8 | CREAD;
    mode.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    mode.c_cc[VINTR] = 0x03;
    mode.c_cc[VQUIT] = 0x1C;
    mode.c_cc[VERASE] = 0x7F;
    mode.c_cc[VKILL] = 0x15;
    mode.c_cc[VEOF] = 0x04;
    mode.c_cc[VSUSP] = 0x1A;
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    cfsetispeed(&mode, B38400);
    cfsetospeed(&mode, B38400);
    return mode;
}

// The line speeds are not compared, only the flags and the control characters.
bool SameMode(const struct termios& A, const struct termios& B) {
    return A.c_iflag == B.c_iflag && A.c_oflag == B.c_oflag && A.c_cflag == B.c_cflag && A.c_lflag == B.c_lflag &&
           std::memcmp(A.c_cc, B.c_cc, sizeof A.c_cc) == 0;
}

int OpenPty(int& AMaster) {
    struct termios mode = InitialPtyMode();
    struct winsize size {};
    size.ws_row = 24;
    size.ws_col = 200;
    int slave = -1;
    if (openpty(&AMaster, &slave, nullptr, &mode, &size) != 0) throw std::runtime_error("openpty failed");
    fcntl(AMaster, F_SETFD, FD_CLOEXEC);
    return slave;
}

PtyProcess::PtyProcess(const std::string& AProgram, const std::string& AFolder) {
    const int slave = OpenPty(FMaster);
    FPid = fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    if (FPid == 0) {
        // Only async-signal-safe calls until exec.
        setsid();
        // Needs a session leader without a controlling terminal, which setsid has just made of the
        // child. From here a typed 0x03 reaches the program as SIGINT.
        ioctl(slave, TIOCSCTTY, 0);
        dup2(slave, STDIN_FILENO);
        dup2(slave, STDOUT_FILENO);
        dup2(slave, STDERR_FILENO);
        closefrom(STDERR_FILENO + 1);
        if (chdir(AFolder.c_str()) != 0) _exit(126);
        execl(AProgram.c_str(), AProgram.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // While the parent held a slave descriptor too, reading the master would not report that the
    // program's side is closed.
    close(slave);
}

PtyProcess::~PtyProcess() {
    if (!FReaped) {
        kill(FPid, SIGKILL);
        waitpid(FPid, nullptr, 0);
    }
    close(FMaster);
}

void PtyProcess::Type(const std::string& ABytes) {
    if (write(FMaster, ABytes.data(), ABytes.size()) != static_cast<ssize_t>(ABytes.size())) {
        throw std::runtime_error("cannot type at the terminal");
    }
}

// Makes one read of at most 4096 bytes. False means either silence for ATimeoutMs or a closed
// terminal; callers cannot tell which.
bool PtyProcess::Drain(int ATimeoutMs) {
    pollfd input{FMaster, POLLIN, 0};
    if (poll(&input, 1, ATimeoutMs) <= 0) return false;
    char buffer[4096];
    ssize_t count = read(FMaster, buffer, sizeof buffer);
    if (count <= 0) return false;  // EIO: nobody holds the terminal any more
    FOutput.append(buffer, static_cast<size_t>(count));
    return true;
}

bool PtyProcess::WaitForOutput(const std::string& AText) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BoundMs);
    while (FOutput.find(AText) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Drain(20);
    }
    return true;
}

// AQuietMs limits each gap and not the total, so a program that writes steadily keeps this call
// going.
const std::string& PtyProcess::Output(int AQuietMs) {
    while (Drain(AQuietMs)) {
    }
    return FOutput;
}

struct termios PtyProcess::Mode() const {
    struct termios mode {};
    tcgetattr(FMaster, &mode);
    return mode;
}

// Polls at least once, even for zero seconds. Once the process is collected, later calls return
// true at once and FStatus keeps its value.
bool PtyProcess::Ended(double ASeconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(ASeconds);
    while (!FReaped) {
        if (waitpid(FPid, &FStatus, WNOHANG) == FPid) {
            FReaped = true;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        Drain(10);
    }
    return true;
}

int PtyProcess::Wait() {
    if (!Ended(BoundMs / 1000.0)) {
        kill(FPid, SIGKILL);
        waitpid(FPid, &FStatus, 0);
        FReaped = true;
        throw std::runtime_error("the program did not end:\n" + FOutput);
    }
    // Collects what the program wrote just before it ended and is still in the terminal.
    Output();
    return FStatus;
}

}  // namespace sarvonite::test
