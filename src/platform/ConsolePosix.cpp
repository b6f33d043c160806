// write(2) on descriptor 1. SIGPIPE is ignored from the first write on, so that a reader that
// has gone makes the write fail with EPIPE instead of ending the process; the processes the
// service starts get the default action back.

#include "platform/Console.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/Exception.h"

namespace sarvonite {

namespace {

std::mutex& OutputLock() {
    static std::mutex lock;
    return lock;
}

bool IgnoreBrokenPipe() {
    signal(SIGPIPE, SIG_IGN);
    return true;
}

void WriteAll(const std::string& AText) {
    static const bool brokenPipeIgnored = IgnoreBrokenPipe();
    (void)brokenPipeIgnored;
    std::lock_guard<std::mutex> guard(OutputLock());
    const char* data = AText.data();
    size_t left = AText.size();
    while (left > 0) {
        ssize_t written = write(STDOUT_FILENO, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            int code = errno;
            throw EInOutError(code, "I/O error " + std::to_string(code));
        }
        data += written;
        left -= static_cast<size_t>(written);
    }
}

}  // namespace

void Console::Write(const std::string& AText) { WriteAll(Printable(AText)); }

void Console::WriteLine(const std::string& AText) { WriteAll(Printable(AText) + "\r\n"); }

}  // namespace sarvonite
