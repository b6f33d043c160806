#pragma once

#include <cstdint>

namespace sarvonite {

// Prepares a TCP socket that is to listen, before its bind, to hold its address as a server
// should: on Linux a restart may bind while the last run's connections linger in TIME_WAIT (a
// port that another socket listens on stays refused); on Windows no later socket may take the
// port over, as Winsock otherwise lets one that asks for SO_REUSEADDR. Gives the system's error
// code, 0 when it worked.
int ReserveAddress(std::uintptr_t ASocket);

}  // namespace sarvonite
