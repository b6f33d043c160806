#include "support/Stdout.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "support/Files.h"

namespace sarvonite::test {

ScopedStdout::ScopedStdout() : FDir(std::make_unique<TempDir>()) { ToFile(*FDir / "stdout"); }

ScopedStdout::ScopedStdout(const std::string& APath) { ToFile(APath); }

ScopedStdout::ScopedStdout(int ADescriptor) { ToDescriptor(ADescriptor); }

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

std::string ScopedStdout::Written() const {
    std::fflush(stdout);
    return ReadFile(FPath);
}

std::string CaptureStdout(const std::function<void()>& AAction) {
    ScopedStdout output;
    AAction();
    return output.Written();
}

}  // namespace sarvonite::test
