// Nothing to set: Ctrl+C and the console's other control events keep the system's default,
// which ends the process, and a write to a pipe that nobody reads fails without any signal.

#include "platform/Signals.h"

namespace sarvonite {

void Signals::Install() {}

}  // namespace sarvonite
