/*
 * Points descriptor 1 at a file in a temporary directory, runs the action, and reads the file
 * before Restore puts the descriptor back.
 */
#include "support/Capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include "support/TempDir.h"

namespace sarvonite::test {

std::string CaptureStdout(const std::function<void()>& AAction) {
    TempDir dir;
    const std::string path = dir / "stdout";
    // Text already buffered would otherwise reach the capture file later.
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int file = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (saved < 0 || file < 0) throw std::runtime_error("cannot redirect standard output");
    dup2(file, STDOUT_FILENO);
    // Descriptor 1 keeps the file open.
    close(file);
    struct Restore {
        int saved;
        ~Restore() {
            dup2(saved, STDOUT_FILENO);
            close(saved);
        }
    } restore{saved};
    AAction();
    return ReadFile(path);
}

}  // namespace sarvonite::test
