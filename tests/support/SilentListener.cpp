/*
 * Accepts loopback connections on a background thread and holds them open, unanswered, until the
 * object is destroyed. The thread sleeps in poll on the listening socket and on a pipe. The
 * destructor writes to the pipe and joins the thread before it touches the connection list, so
 * that list needs no lock.
 */
#include "support/SilentListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace sarvonite::test {

SilentListener::SilentListener() {
    FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (FSocket < 0 || bind(FSocket, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(FSocket, 64) != 0 ||
        getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0 || pipe2(FStop, O_CLOEXEC) != 0) {
        throw std::runtime_error("cannot listen on the loopback");
    }
    // The address was bound with port 0, so the system chose a free port, which getsockname
    // reported.
    FPort = ntohs(address.sin_port);
    FThread = std::thread([this] {
        pollfd waits[2] = {{FSocket, POLLIN, 0}, {FStop[0], POLLIN, 0}};
        while (poll(waits, 2, -1) >= 0 && !(waits[1].revents & POLLIN)) {
            if (!(waits[0].revents & POLLIN)) continue;
            const int connection = accept4(FSocket, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) continue;
            // Kept open and never read: the client waits for an answer that never comes.
            FConnections.push_back(connection);
            ++FAccepted;
        }
    });
}

SilentListener::~SilentListener() {
    const char stop = 0;
    // Without this byte the thread would stay in poll and the join would never return.
    if (write(FStop[1], &stop, 1) != 1) std::terminate();
    FThread.join();
    for (int connection : FConnections) close(connection);
    close(FSocket);
    close(FStop[0]);
    close(FStop[1]);
}

}  // namespace sarvonite::test
