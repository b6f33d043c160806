// The terminal in non-canonical, no-echo mode, its signals kept; the original mode comes back
// with Restore, at exit, and whenever the signal policy asks. The bytes read go to TKeyParser,
// those typed ahead first, each read waiting as long as the parser asks.

#include "platform/ConsoleInput.h"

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
