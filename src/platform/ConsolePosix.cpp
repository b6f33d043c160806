// write(2) on descriptor 1, again after a partial write or an interruption. SIGPIPE is ignored
// from the first write on, so that a reader that has gone makes the write fail with EPIPE
// instead of ending the process; the processes the service starts get the default action back.

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Console.h"
#include "platform/Exception.h"

namespace sarvonite {

namespace {

bool IgnoreBrokenPipe() {
    signal(SIGPIPE, SIG_IGN);
    return true;
}

}  // namespace

void Console::WriteOut(const std::string& AText) {
    static const bool brokenPipeIgnored = IgnoreBrokenPipe();
    (void)brokenPipeIgnored;
    const char* data = AText.data();
    size_t left = AText.size();
    while (left > 0) {
        ssize_t written = write(STDOUT_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw EInOutError::FromCode(errno);
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}

}  // namespace sarvonite
