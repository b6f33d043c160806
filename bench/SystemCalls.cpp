/*
 * Turns the text of a strace log into calls with times, and works out from them the passes between
 * pauses and the traffic on TCP sockets. ReadTrace comes first: it joins the halves of interrupted
 * calls through Finish and sorts by start. The other functions take its list, and PassesOf relies
 * on that order. PausesOf and PassesOf share IsPause, so they agree on what a pause is.
 */
#include "SystemCalls.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <utility>

namespace sarvonite::bench {

namespace {

// The end of a call's line, "arguments) = result <seconds>", completes ACall noted at AAt.
void Finish(SystemCall& ACall, const std::string& ATail, double AAt) {
    // The last match is taken, since printed data among the arguments may hold the same
    // characters. Without a match the whole tail counts as arguments and the result stays empty.
    const size_t equals = ATail.rfind(") = ");
    ACall.arguments += ATail.substr(0, equals);
    ACall.end = AAt;
    const size_t duration = ATail.rfind('<');
    if (equals != std::string::npos) {
        // The 4 skips ") = " and the 1 drops the space before the duration: ") = 0 <0.000020>"
        // gives "0". A '<' ahead of the result belongs to an argument, and the result then runs to
        // the end.
        const size_t from = equals + 4;
        ACall.result = ATail.substr(from, duration == std::string::npos || duration < from ? std::string::npos
                                                                                          : duration - from - 1);
    }
    if (duration == std::string::npos || ATail.back() != '>') return;
    const char* text = ATail.c_str() + duration + 1;
    char* after = nullptr;
    const double seconds = std::strtod(text, &after);
    // The number must reach right up to the '>', so a descriptor such as "5<TCP:[...]>" is not
    // taken for a duration; the end then stays at AAt.
    if (after != text && *after == '>') ACall.end = ACall.start + seconds;
}

bool IsPause(const SystemCall& ACall) {
    if (ACall.name == "futex") {
        // A wait on the steady clock (the engine's threads wait on the real-time clock) that ran
        // to its deadline, some 500 ms after the pass before it ended.
        const double seconds = ACall.end - ACall.start;
        // The comma matters: with the real-time clock, "|FUTEX_CLOCK_REALTIME" follows the name
        // instead. A wait that was woken early lacks ETIMEDOUT and is no pause.
        return ACall.arguments.find("FUTEX_WAIT_BITSET_PRIVATE,") != std::string::npos &&
               ACall.result.find("ETIMEDOUT") != std::string::npos && seconds >= 0.4 && seconds <= 0.6;
    }
    return (ACall.name == "clock_nanosleep" || ACall.name == "nanosleep") &&
           ACall.arguments.find("{tv_sec=0, tv_nsec=500000000}") != std::string::npos;
}

const std::set<std::string> Sends = {"sendto", "sendmsg", "send", "write", "writev"};
const std::set<std::string> Receives = {"recvfrom", "recvmsg", "recv", "read", "readv"};

// The descriptor of a call whose first argument is a TCP socket ("5<TCP:[...]>"), else -1.
int TcpSocket(const SystemCall& ACall) {
    const size_t mark = ACall.arguments.find('<');
    if (mark == std::string::npos || ACall.arguments.compare(mark + 1, 3, "TCP") != 0) return -1;
    // atoi stops at the '<', so "5<TCP:[...]>" gives 5.
    return std::atoi(ACall.arguments.c_str());
}

}  // namespace

std::vector<SystemCall> ReadTrace(const std::string& AFile) {
    std::ifstream file(AFile);
    std::vector<SystemCall> calls;
    // A thread is inside one system call at a time, so its id is enough to find the first half.
    std::map<pid_t, SystemCall> unfinished;
    for (std::string line; std::getline(file, line);) {
        std::istringstream words(line);
        pid_t thread = 0;
        double at = 0;
        if (!(words >> thread >> at)) continue;
        std::string rest;
        std::getline(words >> std::ws, rest);
        if (rest.rfind("<... ", 0) == 0) {
            // "<... name resumed>arguments) = result <seconds>"
            const auto found = unfinished.find(thread);
            const size_t resumed = rest.find(" resumed>");
            // The trace may have begun in the middle of a call; a second half alone has no start
            // or arguments and is dropped.
            if (found == unfinished.end() || resumed == std::string::npos) continue;
            SystemCall call = std::move(found->second);
            unfinished.erase(found);
            Finish(call, rest.substr(resumed + 9), at);
            calls.push_back(std::move(call));
            continue;
        }
        // Signals ("--- SIGCHLD ...") and ends ("+++ exited ...") are no calls.
        const size_t open = rest.find('(');
        if (open == std::string::npos || rest[0] == '-' || rest[0] == '+') continue;
        SystemCall call{thread, at, at, rest.substr(0, open), "", ""};
        const std::string tail = rest.substr(open + 1);
        const std::string interrupted = " <unfinished ...>";
        if (tail.size() >= interrupted.size() &&
            tail.compare(tail.size() - interrupted.size(), interrupted.size(), interrupted) == 0) {
            call.arguments = tail.substr(0, tail.size() - interrupted.size());
            unfinished[thread] = std::move(call);
            continue;
        }
        Finish(call, tail, at);
        calls.push_back(std::move(call));
    }
    // A resumed call was added when it ended: one that ran from 10.0 to 10.5 stands after one
    // started at 10.2 until this sort.
    std::stable_sort(calls.begin(), calls.end(),
                     [](const SystemCall& A, const SystemCall& B) { return A.start < B.start; });
    return calls;
}

std::vector<SystemCall> PausesOf(const std::vector<SystemCall>& ACalls) {
    std::vector<SystemCall> pauses;
    std::copy_if(ACalls.begin(), ACalls.end(), std::back_inserter(pauses), IsPause);
    return pauses;
}

Passes PassesOf(const std::vector<SystemCall>& ACalls, double AFrom, double ATo) {
    Passes passes;
    std::map<pid_t, const SystemCall*> previous;
    for (const SystemCall& call : ACalls) {
        if (!IsPause(call)) continue;
        // A reference into the map, null at a thread's first pause, so pauses of different threads
        // are never paired. Pauses at 0.0-0.5, 0.6-1.1 and 1.2-1.7 give two passes of 100 ms, from
        // 0.5 to 1.2.
        const SystemCall*& last = previous[call.thread];
        if (last && last->end >= AFrom && call.start <= ATo) {
            passes.milliseconds.Add((call.start - last->end) * 1000);
            if (passes.milliseconds.Count() == 1) passes.from = last->end;
            passes.to = call.start;
        }
        // Also done when the pass fell outside the window, since the next one starts at this
        // pause.
        last = &call;
    }
    return passes;
}

SocketTraffic SocketTrafficOf(const std::vector<SystemCall>& ACalls, double AFrom, double ATo) {
    SocketTraffic traffic;
    // Per thread and socket: whether its last call was a send.
    std::map<std::pair<pid_t, int>, bool> sent;
    for (const SystemCall& call : ACalls) {
        if (call.start < AFrom || call.start > ATo) continue;
        const int socket = TcpSocket(call);
        if (socket < 0) continue;
        bool& last = sent[{call.thread, socket}];
        if (Sends.count(call.name)) {
            ++traffic.sends;
            last = true;
        } else if (Receives.count(call.name)) {
            ++traffic.receives;
            // Only the first receive after a send counts: send, send, receive, receive is one
            // round trip. A new map entry is false, so a receive before any send adds none.
            if (last) ++traffic.roundTrips;
            last = false;
        }
    }
    return traffic;
}

}  // namespace sarvonite::bench
