// SO_EXCLUSIVEADDRUSE: the port is this socket's alone while it is bound.

#include <winsock2.h>

#include "platform/ListeningSocket.h"

namespace sarvonite {

int ReserveAddress(std::uintptr_t ASocket) {
    const BOOL on = TRUE;
    return setsockopt(static_cast<SOCKET>(ASocket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                      sizeof on) == 0
               ? 0
               : WSAGetLastError();
}

}  // namespace sarvonite
