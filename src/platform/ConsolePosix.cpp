#include "platform/Console.h"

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

void WriteAll(const std::string& AText) {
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

void Console::Write(const std::string& AText) { WriteAll(AText); }

void Console::WriteLine(const std::string& AText) { WriteAll(AText + "\r\n"); }

}  // namespace sarvonite
