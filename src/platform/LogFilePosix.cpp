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

// Undoes the + 1 of OpenHandle, which keeps descriptor 0 apart from a null handle: 0 is held as 1,
// 3 as 4.
int Descriptor(void* AHandle) { return static_cast<int>(reinterpret_cast<intptr_t>(AHandle)) - 1; }

}  // namespace

void* TLogFile::OpenHandle() const {
    // O_CLOEXEC keeps programs that this process starts from inheriting the log.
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
    // Asked of the descriptor, not the name: after a rename whose new file failed to open, this
    // still measures the file being written.
    if (fstat(Descriptor(FHandle), &info) != 0) throw EInOutError::FromCode(errno);
    return static_cast<unsigned long long>(info.st_size);
}

void TLogFile::Rename(const std::string& ANewName) {
    // The open descriptor follows the file to its new name, so FHandle stays valid until Rotate
    // swaps it.
    if (rename(FFileName.c_str(), ANewName.c_str()) != 0) throw EInOutError::FromCode(errno);
}

std::string LocalTimeStamp() { return LocalTimeStamp(std::chrono::system_clock::now()); }

namespace {

std::string LocalText(std::chrono::system_clock::time_point AWhen, const char* AFormat) {
    const std::time_t when = std::chrono::system_clock::to_time_t(AWhen);
    std::tm local{};
    // Fills a buffer of this call's own, where localtime would share a static one between threads.
    localtime_r(&when, &local);
    char text[40];
    std::strftime(text, sizeof text, AFormat, &local);
    return text;
}

}  // namespace

std::string LocalTimeStamp(std::chrono::system_clock::time_point AWhen) { return LocalText(AWhen, "%Y-%m-%d %H:%M:%S"); }

// strftime gives the offset as "+hhmm".
std::string LocalIsoTime(std::chrono::system_clock::time_point AWhen) {
    std::string text = LocalText(AWhen, "%Y-%m-%dT%H:%M:%S%z");
    // The colon goes before the last two digits: "+0530" becomes "+05:30".
    text.insert(text.size() - 2, ":");
    return text;
}

}  // namespace sarvonite
