// open with O_APPEND and O_DSYNC: each write lands at the end and on the disk; rename(2)
// replaces the older file in one step.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/LogFile.h"

namespace sarvonite {

namespace {

int Descriptor(void* AHandle) { return static_cast<int>(reinterpret_cast<intptr_t>(AHandle)) - 1; }

}  // namespace

void* TLogFile::OpenHandle() const {
    const int descriptor = open(FFileName.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_DSYNC | O_CLOEXEC, 0644);
    if (descriptor < 0) throw EInOutError::FromCode(errno);
    return reinterpret_cast<void*>(static_cast<intptr_t>(descriptor) + 1);
}

void TLogFile::CloseHandle(void* AHandle) const {
    if (AHandle) close(Descriptor(AHandle));
}

void TLogFile::Write(const std::string& ABytes) { WriteAll(Descriptor(FHandle), ABytes); }

unsigned long long TLogFile::Size() const {
    struct stat info;
    if (fstat(Descriptor(FHandle), &info) != 0) throw EInOutError::FromCode(errno);
    return static_cast<unsigned long long>(info.st_size);
}

void TLogFile::Rename(const std::string& ANewName) {
    if (rename(FFileName.c_str(), ANewName.c_str()) != 0) throw EInOutError::FromCode(errno);
}

std::string LocalTimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace sarvonite
