/*
 * Writes scripts and reads modification times through POSIX calls.
 */
#include <sys/stat.h>

#include "support/Files.h"

namespace sarvonite::test {

void WriteScript(const std::string& APath, const std::string& ABody) {
    WriteFile(APath, "#!/bin/sh\n" + ABody);
    chmod(APath.c_str(), 0755);
}

double LastWritten(const std::string& APath) {
    struct stat status {};
    // A file that can't be examined counts as written at 0. Otherwise 5 s and 250000000 ns give
    // 5.25.
    if (stat(APath.c_str(), &status) != 0) return 0;
    return static_cast<double>(status.st_mtim.tv_sec) + static_cast<double>(status.st_mtim.tv_nsec) / 1e9;
}

}  // namespace sarvonite::test
