#include "support/Stdout.h"

#include <cstdio>

#include "support/Files.h"

namespace sarvonite::test {

ScopedStdout::ScopedStdout() : FDir(std::make_unique<TempDir>()) { ToFile(*FDir / "stdout"); }

// FStream becomes 2 before ToFile runs, because the redirection acts on the descriptor it names.
ScopedStdout::ScopedStdout(ErrorStream) : FStream(2), FDir(std::make_unique<TempDir>()) { ToFile(*FDir / "stderr"); }

ScopedStdout::ScopedStdout(const std::string& APath) { ToFile(APath); }

ScopedStdout::ScopedStdout(int ADescriptor) { ToDescriptor(ADescriptor); }

std::string ScopedStdout::Written() const {
    // Text still in the C buffer has not reached the file, so reading without this flush would
    // miss it.
    std::fflush(FStream == 1 ? stdout : stderr);
    return ReadFile(FPath);
}

std::string CaptureStdout(const std::function<void()>& AAction) {
    ScopedStdout output;
    AAction();
    return output.Written();
}

}  // namespace sarvonite::test
