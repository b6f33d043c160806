#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/Process.h"
#include "publication/DariziziRodorFacade.h"

namespace sarvonite {

// Hands rows to the publisher tool, one run at a time, and keeps what it knows of the tool:
// whether it can be started, and whether a run is under way. It knows nothing of archives or
// servers: a row is a user, a company and a number.
class TPublisher {
public:
    // The tool in AToolFolder (ending with a separator), started by ARunner.
    TPublisher(const std::string& AToolFolder, TProcessRunner& ARunner);

    // Raises when the tool is missing.
    void Check() const { FExeFacade.Check(); }
    // Runs the tool for the row and waits for it. A failed run leaves the row pending, to be
    // handed out again; false when the tool could not be started at all (said once).
    bool Publish(int32_t AUtente, const std::string& ADitta, int32_t AId);
    // True while the tool could not be started at the last try.
    bool ToolFailing() const { return FToolFailing; }
    // While it is failing: whether the tool can be started now; the change is said.
    bool ToolStartable();
    // True while a run is under way; any thread may ask.
    bool Publishing() const { return FPublishing.load(); }

private:
    void ToolFailed(int AErrorCode);

    TDariziziRodorFacade FExeFacade;
    std::atomic<bool> FPublishing{false};
    bool FToolFailing = false;
    int FToolError = 0;  // the system's error code said last, while failing
};

}  // namespace sarvonite
