#include "platform/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/Exception.h"

namespace sarvonite {

std::string GetExecutableFileName() {
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0) throw EOSError::FromCode(errno, "readlink /proc/self/exe");
        if (static_cast<size_t>(length) < buffer.size()) return std::string(buffer.data(), length);
        buffer.resize(buffer.size() * 2);
    }
}

bool FileExists(const std::string& AFileName) {
    struct stat info;
    return stat(AFileName.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

std::string ExtractFilePath(const std::string& AFileName) {
    auto position = AFileName.find_last_of(PathDelim);
    return position == std::string::npos ? std::string() : AFileName.substr(0, position + 1);
}

}  // namespace sarvonite
