// The terminal in non-canonical, no-echo mode, its signals kept; the original mode comes back
// with Restore, at exit, and on SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT and SIGSEGV, which then
// end the process as they would have. Ctrl+Z gives the original mode back before the process
// stops, and SIGCONT sets the service's mode again. The bytes read go to TKeyParser, those
// typed ahead first, each read waiting as long as the parser asks.

#include "platform/ConsoleInput.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Exception.h"
#include "platform/KeyParser.h"

namespace sarvonite {

namespace {

const int FatalSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
// Raised by a fault or by abort() in the thread concerned, so they cannot be waited for by
// another thread: they get a handler.
const int FaultSignals[] = {SIGABRT, SIGSEGV};

struct termios OriginalMode;
struct termios ServiceMode;
std::atomic<bool> OriginalSaved{false};
std::atomic<bool> ModeChanged{false};
// False once the program gave the terminal back: a later SIGCONT leaves it alone.
bool ServiceModeWanted = false;
std::mutex ModeLock;

void RestoreMode() {
    std::lock_guard<std::mutex> guard(ModeLock);
    ServiceModeWanted = false;
    if (ModeChanged.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &OriginalMode);
}

void SetServiceMode() {
    std::lock_guard<std::mutex> guard(ModeLock);
    if (ServiceModeWanted && tcsetattr(STDIN_FILENO, TCSANOW, &ServiceMode) == 0) ModeChanged = true;
}

void SuspendMode() {
    std::lock_guard<std::mutex> guard(ModeLock);
    if (ModeChanged.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &OriginalMode);
}

// Only async-signal-safe calls: the original mode, then the signal's default action.
void OnFault(int ASignal) {
    if (OriginalSaved) tcsetattr(STDIN_FILENO, TCSANOW, &OriginalMode);
    signal(ASignal, SIG_DFL);
    raise(ASignal);
}

// Raises ASignal at its default action in this thread alone; gives back when that action
// (a stop) is over.
void RaiseAtDefault(int ASignal) {
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    sigaction(ASignal, &standard, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, ASignal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(ASignal);
    pthread_sigmask(SIG_BLOCK, &only, nullptr);
}

// The Firebird client installs handlers of its own for some of these signals when it first
// connects. So the signals are blocked in every thread from the start and taken here.
void WatchSignals(sigset_t ASignals) {
    for (;;) {
        int signal = 0;
        if (sigwait(&ASignals, &signal) != 0) continue;
        if (signal == SIGTSTP) {
            SuspendMode();
            RaiseAtDefault(SIGTSTP);
            // Continued, or never stopped: the system ignores the stop of an orphaned group.
            SetServiceMode();
        } else if (signal == SIGCONT) {
            SetServiceMode();
        } else {
            RestoreMode();
            RaiseAtDefault(signal);
        }
    }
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

// Keys typed before the prompt, set aside by TakeTypedAhead; only the main thread reads input.
std::string KeysAhead;

}  // namespace

void ConsoleInput::Prepare() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &OriginalMode) != 0) return;
    ServiceMode = OriginalMode;
    ServiceMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    ServiceMode.c_cc[VMIN] = 1;
    ServiceMode.c_cc[VTIME] = 0;
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : FatalSignals) sigaddset(&signals, signal);
    sigaddset(&signals, SIGTSTP);
    sigaddset(&signals, SIGCONT);
    // Threads made from now on inherit the mask.
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    try {
        std::thread(WatchSignals, signals).detach();
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        throw;
    }
    OriginalSaved = true;
    struct sigaction fault {};
    fault.sa_handler = OnFault;
    sigemptyset(&fault.sa_mask);
    for (int signal : FaultSignals) sigaction(signal, &fault, nullptr);
    std::atexit(RestoreMode);
    {
        std::lock_guard<std::mutex> guard(ModeLock);
        ServiceModeWanted = true;
    }
    SetServiceMode();
}

void ConsoleInput::Restore() { RestoreMode(); }

void ConsoleInput::TakeTypedAhead() {
    if (!isatty(STDIN_FILENO)) return;
    for (int byte = NextByte(0); byte >= 0; byte = NextByte(0)) KeysAhead += static_cast<char>(byte);
}

void ConsoleInput::WaitForEscape() {
    if (!isatty(STDIN_FILENO)) throw EOSError::FromCode(errno);
    TKeyParser keys;
    std::string ahead;
    ahead.swap(KeysAhead);
    for (char byte : ahead) {
        if (keys.Feed(static_cast<unsigned char>(byte), true)) return;
    }
    for (;;) {
        const int byte = NextByte(keys.TimeoutMs());
        if (byte < 0 ? keys.Timeout() : keys.Feed(static_cast<unsigned char>(byte), false)) return;
    }
}

}  // namespace sarvonite
