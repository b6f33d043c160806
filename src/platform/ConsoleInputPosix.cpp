// The terminal in non-canonical, no-echo mode, its signals kept; the original mode comes back
// with Restore, at exit, and whenever the signal policy asks. The bytes read go to TKeyParser,
// those typed ahead first, each read waiting as long as the parser asks. A request is a flag and
// a byte written to a pipe of the process's own, which the wait polls beside the terminal.

#include "platform/ConsoleInput.h"
#include "platform/PostedRequests.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/Exception.h"
#include "platform/KeyParser.h"

namespace sarvonite {

namespace {

struct termios OriginalMode;
struct termios ServiceMode;
std::atomic<bool> OriginalSaved{false};
std::atomic<bool> ModeChanged{false};
// False once the program gave the terminal back: a later Resume leaves it alone.
bool ServiceModeWanted = false;
std::mutex ModeLock;

void RestoreMode() {
    std::lock_guard<std::mutex> guard(ModeLock);
    ServiceModeWanted = false;
    if (ModeChanged.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &OriginalMode);
}

// The next byte, or -1 when none comes within ATimeoutMs (-1 waits without limit), or -2
// when a request was posted meanwhile. AKeyboard false: requests alone.
int NextByte(int ATimeoutMs, bool AKeyboard = true, int AWake = -1) {
    for (;;) {
        pollfd ready[2] = {{STDIN_FILENO, POLLIN, 0}, {AWake, POLLIN, 0}};
        const int count = poll(AKeyboard ? ready : ready + 1, (AKeyboard ? 1 : 0) + (AWake >= 0 ? 1 : 0),
                               AKeyboard ? ATimeoutMs : -1);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw EOSError::FromCode(errno);
        }
        if (count == 0) return -1;
        if (AWake >= 0 && ready[1].revents) {
            char drained[64];
            while (read(AWake, drained, sizeof drained) > 0) {
            }
            return -2;
        }
        unsigned char byte;
        ssize_t got = read(STDIN_FILENO, &byte, 1);
        if (got == 1) return byte;
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of input on a terminal is a hang-up: no ESC can come any more.
        throw EOSError::FromCode(got < 0 ? errno : EIO);
    }
}

// Keys typed before the prompt, set aside by TakeTypedAhead; only the main thread reads input.
std::string KeysAhead;
// The keys' state between waits.
TKeyParser Keys;

TPostedRequests Requests;
int WakePipe[2] = {-1, -1};
std::once_flag WakePipeMade;

void MakeWakePipe() {
    if (pipe2(WakePipe, O_CLOEXEC | O_NONBLOCK) != 0) throw EOSError::FromCode(errno, "pipe2");
}

TConsoleEvent Escaped() {
    Requests.Escaped();
    return TConsoleEvent::Escape;
}

}  // namespace

void ConsoleInput::Prepare() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &OriginalMode) != 0) return;
    ServiceMode = OriginalMode;
    ServiceMode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    ServiceMode.c_cc[VMIN] = 1;
    ServiceMode.c_cc[VTIME] = 0;
    OriginalSaved = true;
    std::atexit(RestoreMode);
    {
        std::lock_guard<std::mutex> guard(ModeLock);
        ServiceModeWanted = true;
    }
    Resume();
}

void ConsoleInput::Restore() { RestoreMode(); }

void ConsoleInput::Suspend() {
    std::lock_guard<std::mutex> guard(ModeLock);
    if (ModeChanged.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &OriginalMode);
}

void ConsoleInput::Resume() {
    std::lock_guard<std::mutex> guard(ModeLock);
    if (ServiceModeWanted && tcsetattr(STDIN_FILENO, TCSANOW, &ServiceMode) == 0) ModeChanged = true;
}

void ConsoleInput::RestoreInHandler() {
    if (OriginalSaved) tcsetattr(STDIN_FILENO, TCSANOW, &OriginalMode);
}

bool ConsoleInput::Interactive() { return isatty(STDIN_FILENO) == 1; }

void ConsoleInput::TakeTypedAhead() {
    if (!Interactive()) return;
    for (int byte = NextByte(0); byte >= 0; byte = NextByte(0)) KeysAhead += static_cast<char>(byte);
}

TConsoleEvent ConsoleInput::Wait() {
    std::call_once(WakePipeMade, MakeWakePipe);
    const bool keyboard = Interactive();
    std::string ahead;
    ahead.swap(KeysAhead);
    for (char byte : ahead) {
        if (Keys.Feed(static_cast<unsigned char>(byte), true)) return Escaped();
    }
    for (;;) {
        if (TConsoleEvent posted; Requests.Take(posted)) return posted;
        const int byte = NextByte(Keys.TimeoutMs(), keyboard, WakePipe[0]);
        if (byte == -2) continue;
        if (byte < 0 ? Keys.Timeout() : Keys.Feed(static_cast<unsigned char>(byte), false)) return Escaped();
    }
}

bool ConsoleInput::Post(TConsoleEvent AEvent) {
    try {
        std::call_once(WakePipeMade, MakeWakePipe);
    } catch (const EOSError&) {
        // The wait meets the same failure and reports it.
    }
    const bool begun = Requests.Post(AEvent);
    const char wake = 1;
    (void)!write(WakePipe[1], &wake, 1);
    return begun;
}

}  // namespace sarvonite
