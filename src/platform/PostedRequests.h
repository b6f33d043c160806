#pragma once

#include <atomic>

#include "platform/ConsoleInput.h"

namespace sarvonite {

// The requests that other threads post for the console's wait (a stop, a reading of the roster),
// each kept until the wait takes it, and whether a stop has begun: one posted, or ESC.
class TPostedRequests {
public:
    // Keeps AEvent (Stop or Reload); true when a stop had begun already.
    bool Post(TConsoleEvent AEvent);
    // Takes the request that waits, a stop before a reading; false when none waits.
    bool Take(TConsoleEvent& AEvent);
    // ESC begins the stop as a posted one does.
    void Escaped() { FStopping = true; }

private:
    std::atomic<bool> FStop{false};
    std::atomic<bool> FReload{false};
    std::atomic<bool> FStopping{false};
};

}  // namespace sarvonite
