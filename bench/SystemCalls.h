#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "BenchSupport.h"

namespace sarvonite::bench {

// One system call as `strace -f -ttt -T -yy` noted it, the halves of a call that another
// thread's interrupted joined.
struct SystemCall {
    pid_t thread = 0;
    double start = 0;  // seconds since the epoch
    double end = 0;
    std::string name;
    std::string arguments;  // as printed, descriptors with what they are ("5<TCP:[...]>")
    std::string result;     // as printed: "0", "-1 ETIMEDOUT (Connection timed out)"
};

// The calls of a trace file, in the order of their starts.
std::vector<SystemCall> ReadTrace(const std::string& AFile);

// The worker's pauses between its passes, in order: its waits for news that ran to their
// deadline, half a second or more (a 500 ms sleep, for a worker that sleeps).
std::vector<SystemCall> PausesOf(const std::vector<SystemCall>& ACalls);

// The worker's passes seen in its pauses.
struct Passes {
    Samples milliseconds;  // each from the end of a pause to the start of the next
    // The end of the first pause and the start of the last one that count.
    double from = 0, to = 0;
};

// The passes that lie wholly within [AFrom, ATo] (seconds since the epoch).
Passes PassesOf(const std::vector<SystemCall>& ACalls, double AFrom, double ATo);

// The calls on TCP sockets within [AFrom, ATo]: each send, each receive, and the round trips,
// a receive after a send on the same socket of the same thread counting one.
struct SocketTraffic {
    long long sends = 0, receives = 0, roundTrips = 0;
};

SocketTraffic SocketTrafficOf(const std::vector<SystemCall>& ACalls, double AFrom, double ATo);

}  // namespace sarvonite::bench
