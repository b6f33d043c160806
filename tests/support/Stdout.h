#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "support/TempDir.h"

namespace sarvonite::test {

// How many times APart stands in AText, overlaps included.
inline size_t Count(const std::string& AText, const std::string& APart) {
    size_t count = 0;
    for (size_t at = AText.find(APart); at != std::string::npos; at = AText.find(APart, at + 1)) ++count;
    return count;
}

// Sends standard output (descriptor 1, and so the processes started meanwhile) elsewhere
// until the object goes; stdout's buffer is flushed first, so that earlier text stays where
// it belonged.
class ScopedStdout {
public:
    static constexpr int Closed = -1;

    // To a file of its own, which Written gives.
    ScopedStdout();
    // To the file APath, created or emptied.
    explicit ScopedStdout(const std::string& APath);
    // To a copy of ADescriptor; Closed leaves descriptor 1 closed, so that writes fail.
    explicit ScopedStdout(int ADescriptor);
    ~ScopedStdout();
    ScopedStdout(const ScopedStdout&) = delete;
    ScopedStdout& operator=(const ScopedStdout&) = delete;

    // What was written to the file so far (stdout's buffer included).
    std::string Written() const;

protected:
    // Standard error (descriptor 2) in place of standard output, to a file of its own.
    struct ErrorStream {};
    explicit ScopedStdout(ErrorStream);

private:
    void ToFile(const std::string& APath);
    void ToDescriptor(int ADescriptor);

    int FStream = 1;
    std::unique_ptr<TempDir> FDir;
    std::string FPath;
    int FSaved = -1;
};

// The same for standard error, to a file of its own.
class ScopedStderr : public ScopedStdout {
public:
    ScopedStderr() : ScopedStdout(ErrorStream{}) {}
};

// Runs AAction with standard output sent to a file, and gives what was written. Standard
// output is restored also when AAction throws.
std::string CaptureStdout(const std::function<void()>& AAction);

}  // namespace sarvonite::test
