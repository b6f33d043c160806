#pragma once

#include <chrono>

#include "platform/LogFile.h"

namespace sarvonite::test {

// A clock for a log file that the test moves.
struct LogFileClock {
    std::chrono::steady_clock::time_point now{};
    TLogFile::TClock Reader() {
        return [this] { return now; };
    }
};

}  // namespace sarvonite::test
