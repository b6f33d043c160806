/*
 * Forwards the TProcessRunner interface to the platform's StartProcess and CheckStartable through
 * one shared object without state.
 */
#include "platform/Process.h"

namespace sarvonite {

namespace {

class TSystemProcesses : public TProcessRunner {
public:
    std::unique_ptr<TProcessRun> Start(const std::string& ACommandLine, std::function<void()> AOnEnd) override {
        return StartProcess(ACommandLine, std::move(AOnEnd));
    }
    // The qualified name is needed: unqualified, the method would call itself without end.
    void CheckStartable(const std::string& AProgram) override { sarvonite::CheckStartable(AProgram); }
};

}  // namespace

uint32_t RunProcess(const std::string& ACommandLine) { return StartProcess(ACommandLine)->Wait(); }

TProcessRunner& SystemProcesses() {
    static TSystemProcesses processes;
    return processes;
}

}  // namespace sarvonite
