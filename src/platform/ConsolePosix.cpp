// write(2) on descriptor 1, again after a partial write or an interruption.

#include <unistd.h>

#include <cerrno>

#include "platform/Console.h"
#include "platform/Exception.h"

namespace sarvonite {

void Console::WriteOut(const std::string& AText) {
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
