// A Linux service is an ordinary process under systemd: it stops on SIGTERM (Signals.h).

#include "platform/Service.h"

namespace sarvonite {

bool TService::Run(const std::string&, const std::function<int()>&) { return false; }

void TService::Running() {}

void TService::Stopping(std::chrono::milliseconds) {}

}  // namespace sarvonite
