// write(2) on descriptor 1, again after a partial write or an interruption. systemd names the
// journal's stream in JOURNAL_STREAM as "device:inode", which fstat of descriptor 1 matches while
// it is still that stream (a program started from the service may have moved it).

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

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

bool Console::OutputIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    unsigned long long device = 0, inode = 0;
    char rest = 0;
    if (!stream || std::sscanf(stream, "%llu:%llu%c", &device, &inode, &rest) != 2) return false;
    struct stat info;
    return fstat(STDOUT_FILENO, &info) == 0 && info.st_dev == device && info.st_ino == inode;
}

}  // namespace sarvonite
