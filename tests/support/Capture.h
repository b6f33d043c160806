#pragma once

#include <functional>
#include <string>

namespace sarvonite::test {

// Runs AAction with standard output (descriptor 1, children included) sent to a file,
// and gives what was written. Standard output is restored also when AAction throws.
std::string CaptureStdout(const std::function<void()>& AAction);

}  // namespace sarvonite::test
