// write(2) on descriptor 1, through WriteAll. systemd names the journal's stream in
// JOURNAL_STREAM as "device:inode", which fstat of descriptor 1 matches while it is still that
// stream (a program started from the service may have moved it).

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/Console.h"
#include "platform/Files.h"

namespace sarvonite {

void Console::WriteOut(const std::string& AText) { WriteAll(STDOUT_FILENO, AText); }

void Console::WriteError(const std::string& AText) {
    try {
        WriteAll(STDERR_FILENO, AText);
    } catch (const std::exception&) {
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
