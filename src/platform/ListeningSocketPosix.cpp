// SO_REUSEADDR: on Linux it never lets two sockets listen on one port.

#include <sys/socket.h>

#include <cerrno>

#include "platform/ListeningSocket.h"

namespace sarvonite {

int ReserveAddress(std::uintptr_t ASocket) {
    const int on = 1;
    return setsockopt(static_cast<int>(ASocket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 ? 0 : errno;
}

}  // namespace sarvonite
