#include "platform/Process.h"

namespace sarvonite {

namespace {

class TSystemProcesses : public TProcessRunner {
public:
    uint32_t Run(const std::string& ACommandLine) override { return RunProcess(ACommandLine); }
    void CheckStartable(const std::string& AProgram) override { sarvonite::CheckStartable(AProgram); }
};

}  // namespace

TProcessRunner& SystemProcesses() {
    static TSystemProcesses processes;
    return processes;
}

}  // namespace sarvonite
