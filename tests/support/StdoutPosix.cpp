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
    std::fflush(FStream == 1 ? stdout : stderr);
    // Close-on-exec: the processes started meanwhile get the redirected output only.
    FSaved = fcntl(FStream, F_DUPFD_CLOEXEC, 0);
    if (FSaved < 0) throw std::runtime_error("cannot keep standard output");
    if ((ADescriptor == Closed ? close(FStream) : dup2(ADescriptor, FStream)) < 0) {
        close(FSaved);
        throw std::runtime_error("cannot redirect standard output");
    }
}

ScopedStdout::~ScopedStdout() {
    // What is still buffered belongs where it was sent; a closed output would lose it.
    if (fcntl(FStream, F_GETFD) != -1) std::fflush(FStream == 1 ? stdout : stderr);
    dup2(FSaved, FStream);
    close(FSaved);
}

}  // namespace sarvonite::test
