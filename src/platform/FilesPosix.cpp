// The kernel's link to the running binary, and stat, which follows links.

#include "platform/Files.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/Exception.h"
#include "platform/SystemError.h"

namespace sarvonite {

// Wraps POSIX calls for finding the executable, testing files, writing whole buffers and raising
// the descriptor limit. The functions share no state, so they need no order among themselves.
// Failed calls throw with errno, except that FileExists gives false and RaiseOpenFileLimit gives a
// message or an empty string.
const char PathDelim = '/';

std::string GetExecutableFileName() {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) throw EOSError::FromCode(errno, "readlink /proc/self/exe");
        // readlink cuts a long name without an error, so a full buffer counts as cut: a 256-byte
        // path is read again with 512.
        if (static_cast<size_t>(length) < buffer.size()) return std::string(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

bool FileExists(const std::string& AFileName) {
    struct stat info;
    // A FIFO, socket or device is no file to read settings from: opening a FIFO would block.
    return stat(AFileName.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

void CheckReadable(const std::string& AFileName) {
    // O_NONBLOCK keeps a FIFO without a writer from blocking the open.
    const int descriptor = open(AFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) throw EOSError::FromCode(errno);
    close(descriptor);
}

void WriteAll(std::intptr_t AFile, const std::string& ABytes) {
    const char* data = ABytes.data();
    size_t left = ABytes.size();
    while (left > 0) {
        const ssize_t written = write(static_cast<int>(AFile), data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw EInOutError::FromCode(errno);
        }
        // A write may be partial: if 4 of 10 bytes go, the next pass sends the other 6.
        data += written;
        left -= static_cast<size_t>(written);
    }
}

std::string RaiseOpenFileLimit() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return "";
    if (limit.rlim_cur == limit.rlim_max) return "";
    const rlim_t soft = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) == 0) return "";
    // Saved first, since building the message may change errno.
    const int error = errno;
    return "Limite dei file aperti non alzato a " + std::to_string(limit.rlim_max) + ": " + SystemErrorText(error) +
           "; resta " + std::to_string(soft) + ", che basta per circa " + std::to_string(soft / 3) + " archivi";
}

}  // namespace sarvonite
