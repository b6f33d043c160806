#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace sarvonite::test {

// A server that does not answer: a loopback listener that accepts every connection and never
// writes or reads a byte, as a hung machine or a firewall that swallows packets looks to a client.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int Port() const { return FPort; }
    // "127.0.0.1/PORT", the form of "Nome Server" that reaches it.
    std::string Host() const { return "127.0.0.1/" + std::to_string(FPort); }
    // The connections accepted so far.
    int Accepted() const { return FAccepted.load(); }

private:
    int FSocket = -1;
    int FPort = 0;
    int FStop[2] = {-1, -1};
    std::atomic<int> FAccepted{0};
    std::vector<int> FConnections;
    std::thread FThread;
};

}  // namespace sarvonite::test
