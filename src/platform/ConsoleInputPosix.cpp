#include "platform/ConsoleInput.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/Exception.h"

namespace sarvonite {

namespace {

constexpr unsigned char Escape = 0x1B;
// How long the rest of an escape sequence may take to follow its ESC.
constexpr int SequenceTimeoutMs = 100;
const int FatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

struct termios OriginalMode;
std::atomic<bool> ModeChanged{false};

void RestoreMode() {
    if (ModeChanged.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &OriginalMode);
}

// The Firebird client installs handlers of its own for some of these signals when it first
// connects. So the signals are blocked in every thread from the start and taken here: the
// terminal is restored, then the signal is raised again at its default action.
void WatchFatalSignals(sigset_t ASignals) {
    int signal = 0;
    while (sigwait(&ASignals, &signal) != 0) {
    }
    RestoreMode();
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(signal, &standard, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
}

// The next byte, or -1 when none comes within ATimeoutMs (-1 waits without limit).
int NextByte(int ATimeoutMs) {
    for (;;) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        int ready = poll(&input, 1, ATimeoutMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            throw EOSError::FromCode(errno);
        }
        if (ready == 0) return -1;
        unsigned char byte;
        ssize_t count = read(STDIN_FILENO, &byte, 1);
        if (count == 1) return byte;
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of input on a terminal is a hang-up: no ESC can come any more.
        throw EOSError::FromCode(count < 0 ? errno : EIO);
    }
}

// Consumes the rest of a control sequence: parameters, then one final byte.
void SkipControlSequence() {
    for (int byte = NextByte(SequenceTimeoutMs); byte >= 0; byte = NextByte(SequenceTimeoutMs)) {
        if (byte >= 0x40 && byte <= 0x7E) return;
    }
}

}  // namespace

void ConsoleInput::Prepare() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &OriginalMode) != 0) return;
    struct termios mode = OriginalMode;
    mode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : FatalSignals) sigaddset(&signals, signal);
    // Threads made from now on inherit the mask.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &mode) == 0) ModeChanged = true;
    std::atexit(RestoreMode);
    std::thread(WatchFatalSignals, signals).detach();
}

void ConsoleInput::Restore() { RestoreMode(); }

void ConsoleInput::WaitForEscape() {
    if (!isatty(STDIN_FILENO)) throw EOSError::FromCode(errno);
    for (;;) {
        if (NextByte(-1) != Escape) continue;
        int next = NextByte(SequenceTimeoutMs);
        if (next < 0 || next == Escape) return;
        if (next == '[') SkipControlSequence();
        else if (next == 'O') NextByte(SequenceTimeoutMs);
        // Anything else after ESC is Alt with a key: ignored.
    }
}

}  // namespace sarvonite
