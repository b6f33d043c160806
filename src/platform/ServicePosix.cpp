// A Linux service is an ordinary process under systemd: it stops on SIGTERM (Signals.h).

#include "platform/Service.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/Exception.h"
#include "platform/Files.h"

namespace sarvonite {

bool TService::Run(const std::string&, const std::function<int()>&) { return false; }

void TService::Running() {}

void TService::Stopping(std::chrono::milliseconds) {}

// The documented datagram protocol of sd_notify(3): one datagram of "KEY=value" lines to the
// AF_UNIX socket that NOTIFY_SOCKET names ("@" for the abstract namespace). One socket serves
// while the name stays; RELOADING=1 carries the monotonic time that systemd asks of it.
void TService::Notify(const std::string& AState) {
    static std::mutex lock;
    static std::string named;
    static int socketFd = -1;
    static sockaddr_un address{};
    static socklen_t addressSize = 0;
    std::lock_guard<std::mutex> guard(lock);
    const char* name = std::getenv("NOTIFY_SOCKET");
    if (!name) return;
    if (named != name) {
        named = name;
        if (socketFd >= 0) close(socketFd);
        socketFd = -1;
        const size_t length = named.size();
        if (length < 2 || length >= sizeof address.sun_path || (name[0] != '/' && name[0] != '@')) return;
        address = {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, name, length);
        if (name[0] == '@') address.sun_path[0] = '\0';
        addressSize = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
        socketFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }
    if (socketFd < 0) return;
    std::string message = AState;
    if (AState == "RELOADING=1") {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        message += "\nMONOTONIC_USEC=" + std::to_string(static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000);
    }
    while (sendto(socketFd, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                  addressSize) < 0 &&
           errno == EINTR) {
    }
}

bool TService::Notifying() { return std::getenv("NOTIFY_SOCKET") != nullptr; }

std::string TService::DataFolder(const std::string&) { return ExtractFilePath(GetExecutableFileName()); }

void MakeFolder(const std::string& AFolder) {
    if (mkdir(AFolder.c_str(), 0755) != 0 && errno != EEXIST) throw EOSError::FromCode(errno, "mkdir", AFolder);
}

}  // namespace sarvonite
