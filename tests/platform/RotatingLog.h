#pragma once

#include <chrono>
#include <string>

#include "platform/LogFile.h"
#include "support/TempDir.h"

namespace sarvonite::test {

// A log of a bound of 4 bytes in a folder of its own, on a clock that the test moves, with
// its first line written: the next one rotates it.
struct RotatingLog {
    TempDir dir;
    const std::string name = dir / "Sarvonite.log";
    const std::string older = dir / "Sarvonite.1.log";
    std::chrono::steady_clock::time_point now{};
    TLogFile log{name, 4, [this] { return now; }};

    RotatingLog() { log.Append("one\n"); }
    // The notice of a rotation that began to fail: its start, before the system's reason.
    std::string FailedNotice() const { return "Rotazione del log " + name + " non riuscita: I/O error "; }
};

}  // namespace sarvonite::test
