#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/Process.h"
#include "publication/DariziziRodorFacade.h"
#include "publication/PublicationEnv.h"
#include "publication/ServiceStatus.h"

namespace sarvonite {

// Hands rows to the publisher tool, one run at a time, and keeps what it knows of the tool:
// whether it can be started, and whether a run is under way. A run that lasts is said every
// RunWordInterval; one that lasts longer than the limit is ended, with every process it started.
// It knows nothing of archives or servers: a row is a user, a company and a number.
class TPublisher {
public:
    static constexpr std::chrono::minutes RunWordInterval{10};
    // How long a run asked to end may take before what is left of it is killed.
    static constexpr std::chrono::seconds EndGrace{5};

    // The tool in AToolFolder (ending with a separator), started by ARunner. A run is watched on
    // AClock; the end of a run sets AWakeup, which the run's watch waits for.
    TPublisher(const std::string& AToolFolder, TProcessRunner& ARunner, TClock& AClock, TWakeup& AWakeup);

    // Raises when the tool is missing.
    void Check() const { FExeFacade.Check(); }
    // The longest a run may last; zero for no limit.
    void SetRunLimit(std::chrono::seconds AValue) { FRunLimit = AValue; }
    std::chrono::seconds RunLimit() const { return FRunLimit; }
    // Runs the tool for the row and waits for it, or ends it at the limit. A failed run leaves the
    // row pending, to be handed out again; false when the tool could not be started at all
    // (said once).
    bool Publish(int32_t AUtente, const std::string& ADitta, int32_t AId);
    // How the last run ended: its outcome, exit status and duration.
    const TRunRecord& LastRun() const { return FLastRun; }
    // True while the tool could not be started at the last try; ToolFailure says why.
    bool ToolFailing() const { return FToolFailing; }
    std::string ToolFailure() const;
    // While it is failing: whether the tool can be started now; the change is said.
    bool ToolStartable();
    // True while a run is under way; any thread may ask.
    bool Publishing() const { return FPublishing.load(); }

private:
    void ToolFailed(int AErrorCode);
    // Until the run has ended: says it while it lasts, and ends it past the limit; true when it
    // ended it.
    bool Watch(TProcessRun& ARun, const std::atomic<bool>& AEnded, int32_t AUtente, int32_t AId);

    TDariziziRodorFacade FExeFacade;
    TClock& FClock;
    TWakeup& FWakeup;
    std::chrono::seconds FRunLimit{0};
    std::atomic<bool> FPublishing{false};
    bool FToolFailing = false;
    int FToolError = 0;  // the system's error code said last, while failing
    TRunRecord FLastRun;
};

}  // namespace sarvonite
