/*
 * Each request is an atomic flag that Post sets and Take clears, so repeats posted before a Take
 * merge into one.
 */
#include "platform/PostedRequests.h"

namespace sarvonite {

bool TPostedRequests::Post(TConsoleEvent AEvent) {
    if (AEvent == TConsoleEvent::Reload) {
        FReload = true;
        return false;
    }
    // Take leaves FStopping set, so later stops still return true.
    const bool begun = FStopping.exchange(true);
    FStop = true;
    return begun;
}

bool TPostedRequests::Take(TConsoleEvent& AEvent) {
    if (FStop.exchange(false)) {
        AEvent = TConsoleEvent::Stop;
        return true;
    }
    if (FReload.exchange(false)) {
        AEvent = TConsoleEvent::Reload;
        return true;
    }
    return false;
}

}  // namespace sarvonite
