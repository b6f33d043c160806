#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "support/Stdout.h"

namespace sarvonite::test {

void ScopedStdout::ToFile(const std::string& APath) {
    FPath = APath;
    int file = open(APath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (file < 0) throw std::runtime_error("cannot write " + APath);
    try {
        ToDescriptor(file);
    } catch (...) {
        close(file);
        throw;
    }
    close(file);
}

void ScopedStdout::ToDescriptor(int ADescriptor) {
    std::fflush(stdout);
    // Close-on-exec: the processes started meanwhile get the redirected output only.
    FSaved = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    if (FSaved < 0) throw std::runtime_error("cannot keep standard output");
    if ((ADescriptor == Closed ? close(STDOUT_FILENO) : dup2(ADescriptor, STDOUT_FILENO)) < 0) {
        close(FSaved);
        throw std::runtime_error("cannot redirect standard output");
    }
}

ScopedStdout::~ScopedStdout() {
    // What is still buffered belongs where it was sent; a closed output would lose it.
    if (fcntl(STDOUT_FILENO, F_GETFD) != -1) std::fflush(stdout);
    dup2(FSaved, STDOUT_FILENO);
    close(FSaved);
}

}  // namespace sarvonite::test
