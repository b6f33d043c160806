// The running service while nothing is pending: the real binary on a pseudo-terminal with
// N archives, left alone for a while. Reports the CPU time it used, the write system calls it
// made (all its threads, the embedded engine's included), its memory, and its passes, timed
// from the worker's 500 ms pauses (strace notes those alone); for archives reached through a
// Firebird server, also the server's figures, and in one case the round trips of a poll
// (strace notes every socket call). At 1,000 archives (the scale cases) also the time to its
// roster, its open files and its threads. Each service starts with a soft limit of open files
// of 1,024, the usual one, unless --open-files says otherwise.
// Usage: sarvonite_idle_bench <sarvonite binary> [--seconds=S] [--archives=N] [--case=TEXT]
//                             [--no-scale] [--open-files=N]
//   --seconds=S     the window measured, 60 s by default
//   --archives=N    only the cases of N archives
//   --case=TEXT     only the cases whose label holds TEXT
//   --no-scale      without the cases of 1,000 archives
//   --open-files=N  the soft limit of open files the service starts with
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "SystemCalls.h"
#include "support/Environment.h"
#include "support/Firebird.h"
#include "support/Pty.h"

using namespace sarvonite;
using namespace sarvonite::bench;
namespace fs = std::filesystem;

namespace {

std::string ProcFile(pid_t APid, const std::string& AName) {
    std::ifstream file("/proc/" + std::to_string(APid) + "/" + AName);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// All the process's threads, or the one AThread.
double CpuSeconds(pid_t APid, pid_t AThread = 0) {
    const std::string text = ProcFile(APid, AThread ? "task/" + std::to_string(AThread) + "/stat" : "stat");
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The write system calls (write, pwrite64, writev...) the process has made so far.
long long WriteCalls(pid_t APid) {
    std::istringstream io(ProcFile(APid, "io"));
    for (std::string line; std::getline(io, line);) {
        if (line.rfind("syscw:", 0) == 0) return std::stoll(line.substr(6));
    }
    throw std::runtime_error("no syscw in /proc/" + std::to_string(APid) + "/io");
}

double StatusValue(pid_t APid, const std::string& AKey) {
    std::istringstream status(ProcFile(APid, "status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(AKey + ":", 0) == 0) return std::stod(line.substr(AKey.size() + 1));
    }
    return 0;
}

int OpenFiles(pid_t APid) {
    const auto entries = fs::directory_iterator("/proc/" + std::to_string(APid) + "/fd");
    return static_cast<int>(std::distance(fs::begin(entries), fs::end(entries)));
}

// The soft limit of open files the process runs with.
long long OpenFileLimit(pid_t APid) {
    std::istringstream limits(ProcFile(APid, "limits"));
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind("Max open files", 0) == 0) return std::stoll(line.substr(std::string("Max open files").size()));
    }
    return 0;
}

double Wallclock() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

// A process over the window.
struct ProcessFigures {
    double cpuSeconds = 0;
    double threadCpuSeconds = 0;  // of the thread singled out
    long long writeCalls = 0;
    double peakMiB = 0, residentMiB = 0;
    int openFiles = 0;
    long long openFileLimit = 0;
    int threads = 0;
};

// Notes where a process stands when the window opens, and gives its figures when it closes.
class ProcessWindow {
public:
    // AThread: a thread whose CPU is given apart, 0 for none.
    explicit ProcessWindow(pid_t APid, pid_t AThread = 0)
        : FPid(APid), FThread(AThread), FCpu(CpuSeconds(APid)), FThreadCpu(AThread ? CpuSeconds(APid, AThread) : 0),
          FWrites(WriteCalls(APid)) {}
    ProcessFigures Close() const {
        return {CpuSeconds(FPid) - FCpu,
                FThread ? CpuSeconds(FPid, FThread) - FThreadCpu : 0,
                WriteCalls(FPid) - FWrites,
                StatusValue(FPid, "VmHWM") / 1024,
                StatusValue(FPid, "VmRSS") / 1024,
                OpenFiles(FPid),
                OpenFileLimit(FPid),
                static_cast<int>(StatusValue(FPid, "Threads"))};
    }

private:
    pid_t FPid;
    pid_t FThread;
    double FCpu;
    double FThreadCpu;
    long long FWrites;
};

struct Figures {
    ProcessFigures service;
    ProcessFigures server;  // when the archives are reached through one
    Samples passMs;
    double startSeconds = 0;
    double firstPassSeconds = 0;
    int listed = 0;
    SocketTraffic traffic;
    long long polls = 0;  // archives times the passes traffic was counted over
};

enum class Kind {
    Idle,        // the idle table
    RoundTrips,  // every socket call traced and counted (its times are not the service's own)
    Scale        // the table at 1,000 archives, with its goals
};

struct Case {
    std::string label;
    int archives;
    const test::FirebirdConfiguration* engine;  // the service's embedded engine
    bool served = false;                        // the archives reached through a Firebird server
    std::string serverConfiguration{};
    Kind kind = Kind::Idle;
    double cpuGoalPercent = 0;  // 0: reported only
    double passGoalMs = 0;
    double startGoalSeconds = 0;
};

constexpr double PerArchiveGoalMiB = 2.5;
// Long enough for a service that opens 1,000 archives one after another.
constexpr double StartBoundSeconds = 900;
// The round trips are counted over this window at most: every socket call stops the service.
constexpr double RoundTripSeconds = 10;

// Waits until the worker has paused twice, its first two passes behind it: the first reads
// what the engine keeps afterwards. Gives its first pause.
SystemCall AwaitFirstPasses(Service& AService) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(StartBoundSeconds);
    for (;;) {
        const std::vector<SystemCall> pauses = PausesOf(ReadTrace(AService.TraceFile()));
        if (pauses.size() >= 2) return pauses[0];
        if (AService.Terminal().Ended(0.1)) throw std::runtime_error("the service ended:\n" + AService.Terminal().Output());
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no pause of the worker");
    }
}

Figures Measure(const std::string& ABinary, const std::string& ATemplate, const Case& ACase, double ASeconds,
                int AOpenFiles) {
    const Roster roster(ATemplate, ACase.archives, ACase.served ? Reach::Served : Reach::Embedded,
                        ACase.serverConfiguration);
    const bool roundTrips = ACase.kind == Kind::RoundTrips;
    Service service(roster, ABinary,
                    {ACase.engine->ScopedUse(), AOpenFiles,
                     roundTrips ? "clock_nanosleep,nanosleep,sendto,recvfrom,sendmsg,recvmsg,write,read,writev,readv"
                                : "clock_nanosleep,nanosleep",
                     StartBoundSeconds});
    const double promptAt = Wallclock();
    Figures figures;
    figures.startSeconds = service.StartSeconds();
    figures.listed = service.Listed();
    const SystemCall firstPause = AwaitFirstPasses(service);
    figures.firstPassSeconds = firstPause.start - promptAt;
    const pid_t serverPid = roster.Server() ? roster.Server()->Pid() : 0;
    service.Terminal().Ended(2);
    const double from = Wallclock();
    const ProcessWindow serviceWindow(service.Pid(), firstPause.thread);
    std::optional<ProcessWindow> serverWindow;
    if (serverPid) serverWindow.emplace(serverPid);
    service.Terminal().Ended(roundTrips ? std::min(ASeconds, RoundTripSeconds) : ASeconds);
    figures.service = serviceWindow.Close();
    if (serverWindow) figures.server = serverWindow->Close();
    const double to = Wallclock();
    service.Stop();
    const std::vector<SystemCall> calls = ReadTrace(service.TraceFile());
    const Passes passes = PassesOf(calls, from, to);
    figures.passMs = passes.milliseconds;
    if (roundTrips) {
        figures.traffic = SocketTrafficOf(calls, passes.from, passes.to);
        figures.polls = static_cast<long long>(passes.milliseconds.Count()) * figures.listed;
    }
    return figures;
}

std::string Milliseconds(const Samples& ASamples, double AFraction) {
    return ASamples.Count() ? Format("%.1f", ASamples.Percentile(AFraction)) : "-";
}

// One idle case's line, its goals judged: no write, and the CPU where the case has a goal.
void PrintIdle(const Case& ACase, const Figures& AFigures, double ASeconds, Goals& AGoals) {
    const double percent = 100.0 * AFigures.service.cpuSeconds / ASeconds;
    std::string goals = AGoals.Judge("writes 0", AFigures.service.writeCalls == 0 && AFigures.server.writeCalls == 0);
    if (ACase.cpuGoalPercent > 0) {
        goals += AGoals.Judge(Format(", CPU %.0f %%", ACase.cpuGoalPercent), percent <= ACase.cpuGoalPercent);
    }
    std::string serverMiB, serverWrites;
    if (ACase.served) {
        serverMiB = Format("%.1f", AFigures.server.residentMiB);
        serverWrites = Format("%lld", AFigures.server.writeCalls);
    }
    std::printf("%-47s %6.2f %6.2f %9.1f %9.1f %7lld %8s %11s %8s  %s\n", ACase.label.c_str(),
                AFigures.service.cpuSeconds, percent, AFigures.service.peakMiB, AFigures.service.residentMiB,
                AFigures.service.writeCalls, Milliseconds(AFigures.passMs, 0.5).c_str(), serverMiB.c_str(),
                serverWrites.c_str(), goals.c_str());
}

// What one more archive costs: the growth from 10 to 100 archives, over 90; nothing when
// either case did not run.
void PrintPerArchive(const std::map<std::string, Figures>& AFigures, const char* ALabel, const std::string& ATen,
                     const std::string& AHundred, double AGoal, Goals& AGoals) {
    if (!AFigures.count(ATen) || !AFigures.count(AHundred)) return;
    const ProcessFigures& ten = AFigures.at(ATen).service;
    const ProcessFigures& hundred = AFigures.at(AHundred).service;
    const double peak = (hundred.peakMiB - ten.peakMiB) / 90.0;
    const double resident = (hundred.residentMiB - ten.residentMiB) / 90.0;
    const std::string goal =
        AGoal > 0 ? AGoals.Judge(Format("MiB per archive %.1f", AGoal), std::max(peak, resident) <= AGoal) : "";
    const double serverTen = AFigures.at(ATen).server.residentMiB;
    const double serverHundred = AFigures.at(AHundred).server.residentMiB;
    const std::string server = serverHundred > 0 ? Format("%.2f", (serverHundred - serverTen) / 90.0) : "";
    std::printf("%-47s %6s %6s %9.2f %9.2f %7s %8s %11s %8s  %s\n", ALabel, "", "", peak, resident, "", "",
                server.c_str(), "", goal.c_str());
}

void PrintRoundTrips(const Case& ACase, const Figures& AFigures, double ASeconds, Goals& AGoals) {
    const double polls = static_cast<double>(std::max(1LL, AFigures.polls));
    const double perPoll = static_cast<double>(AFigures.traffic.roundTrips) / polls;
    const bool met = AFigures.polls > 0 && perPoll <= 1.0;
    std::printf("\n%-47s %8s %10s %10s %12s %6s\n", "round trips per poll through a server", "polls", "sends",
                "receives", "round trips", "goal");
    std::printf("%-47s %8lld %10.2f %10.2f %12.2f %6s\n", ACase.label.c_str(), AFigures.polls,
                static_cast<double>(AFigures.traffic.sends) / polls,
                static_cast<double>(AFigures.traffic.receives) / polls, perPoll, AGoals.Judge("1", met).c_str());
    std::printf("(strace of every socket call of the service over %.0f s, its TCP sockets alone; polls: the passes\n"
                " seen between its pauses times the archives; a round trip: a receive after a send on one socket)\n",
                ASeconds);
}

void PrintScaleHeader() {
    std::printf("\n%-38s %7s %7s %6s %7s %7s %6s %6s %8s %6s %7s %6s | %6s %8s %6s %7s %6s  %s\n",
                "8. the service at scale, idle", "start s", "first s", "listed", "pass ms", "p99 ms", "CPU %", "worker",
                "RSS MiB", "files", "threads", "writes", "CPU %", "RSS MiB", "files", "threads", "writes", "goals");
    std::printf("%-38s %7s %7s %6s %7s %7s %6s %6s %8s %6s %7s %6s | %s\n", "", "", "", "", "", "", "", "", "", "", "",
                "", "the server");
}

void PrintScale(const Case& ACase, const Figures& AFigures, double ASeconds, Goals& AGoals) {
    const double percent = 100.0 * AFigures.service.cpuSeconds / ASeconds;
    const double median = AFigures.passMs.Median();
    std::string goals = AGoals.Judge(Format("listed %d", ACase.archives), AFigures.listed == ACase.archives);
    goals += AGoals.Judge(", writes 0", AFigures.service.writeCalls == 0 && AFigures.server.writeCalls == 0);
    if (ACase.passGoalMs > 0) {
        goals += AGoals.Judge(Format(", pass %.0f ms", ACase.passGoalMs),
                              AFigures.passMs.Count() > 0 && median <= ACase.passGoalMs);
    }
    if (ACase.startGoalSeconds > 0) {
        goals += AGoals.Judge(Format(", start %.0f s", ACase.startGoalSeconds),
                              AFigures.startSeconds <= ACase.startGoalSeconds);
    }
    if (ACase.cpuGoalPercent > 0) {
        goals += AGoals.Judge(Format(", CPU %.0f %%", ACase.cpuGoalPercent), percent <= ACase.cpuGoalPercent);
    }
    std::string server = Format("%6s %8s %6s %7s %6s", "", "", "", "", "");
    if (ACase.served) {
        const ProcessFigures& s = AFigures.server;
        server = Format("%6.2f %8.1f %6d %7d %6lld", 100.0 * s.cpuSeconds / ASeconds, s.residentMiB, s.openFiles,
                        s.threads, s.writeCalls);
    }
    const ProcessFigures& s = AFigures.service;
    std::printf("%-38s %7.1f %7.1f %6d %7s %7s %6.2f %6.2f %8.1f %6d %7d %6lld | %s  %s\n", ACase.label.c_str(),
                AFigures.startSeconds, AFigures.firstPassSeconds, AFigures.listed,
                Milliseconds(AFigures.passMs, 0.5).c_str(), Milliseconds(AFigures.passMs, 0.99).c_str(), percent,
                100.0 * s.threadCpuSeconds / ASeconds, s.residentMiB, s.openFiles, s.threads,
                s.writeCalls, server.c_str(), goals.c_str());
}

struct Selection {
    double seconds;
    int archives;  // -1: all
    std::string label;  // a part of the labels of the cases wanted; empty: all
    bool scale;
    int openFiles;
};

int Run(const std::string& ABinary, const Selection& ASelection) {
    const ArchiveTemplate archive;
    const test::FirebirdConfiguration defaults("");
    const test::FirebirdConfiguration smallCache("DefaultDbCachePages = 64\n");
    const test::FirebirdConfiguration superClassic("ServerMode = SuperClassic\n");
    // Without the background garbage collector: the configuration the CPU goal is judged in,
    // as README advises for many archives.
    const test::FirebirdConfiguration cooperative("GCPolicy = cooperative\n");
    const test::FirebirdConfiguration manyArchives("DefaultDbCachePages = 64\nGCPolicy = cooperative\n");
    const std::string superClassicServer = "ServerMode = SuperClassic\n";
    const std::vector<Case> cases = {
        {"no archive (empty roster)", 0, &defaults},
        {"10 archives", 10, &defaults},
        {"100 archives", 100, &defaults},
        {"10 archives, DefaultDbCachePages = 64", 10, &smallCache},
        {"100 archives, DefaultDbCachePages = 64", 100, &smallCache},
        {"100 archives, GCPolicy = cooperative", 100, &cooperative, false, "", Kind::Idle, 2},
        {"5 archives, ServerMode = SuperClassic", 5, &superClassic},
        {"10 archives through a server", 10, &defaults, true},
        {"100 archives through a server", 100, &defaults, true},
        {"10 archives through a SuperClassic server", 10, &defaults, true, superClassicServer},
        {"100 archives through a server", 100, &defaults, true, "", Kind::RoundTrips},
        {"1,000 archives, 64 pages, cooperative", 1000, &manyArchives, false, "", Kind::Scale, 5, 50},
        {"1,000 archives through a server", 1000, &defaults, true, "", Kind::Scale, 0, 500, 20},
    };
    Goals goals;
    // The figures of a case, or none when it failed (counted as missed).
    auto measure = [&](const Case& ACase) -> std::optional<Figures> {
        std::fprintf(stderr, "idle service: %s, %.0f s...\n", ACase.label.c_str(), ASelection.seconds);
        try {
            return Measure(ABinary, archive.Path(), ACase, ASelection.seconds, ASelection.openFiles);
        } catch (const std::exception& e) {
            std::fflush(stdout);
            std::fprintf(stderr, "%s: %s\n", ACase.label.c_str(), e.what());
            goals.Miss();
            return std::nullopt;
        }
    };
    auto selected = [&](const Case& ACase, Kind AKind) {
        return ACase.kind == AKind && (ASelection.archives < 0 || ACase.archives == ASelection.archives) &&
               ACase.label.find(ASelection.label) != std::string::npos &&
               (AKind != Kind::Scale || ASelection.scale);
    };

    const bool anyIdle = std::any_of(cases.begin(), cases.end(), [&](const Case& c) { return selected(c, Kind::Idle); });
    if (anyIdle) {
        std::printf("\n%-47s %6s %6s %9s %9s %7s %8s %11s %8s  %s\n", "6. the service idle", "CPU s", "CPU %",
                    "peak MiB", "RSS MiB", "writes", "pass ms", "server MiB", "writes", "goals");
    }
    std::map<std::string, Figures> idle;
    for (const Case& c : cases) {
        if (!selected(c, Kind::Idle)) continue;
        if (const auto figures = measure(c)) {
            idle[c.label] = *figures;
            PrintIdle(c, *figures, ASelection.seconds, goals);
            std::fflush(stdout);
        }
    }
    PrintPerArchive(idle, "   per archive (100 vs 10), default cache", "10 archives", "100 archives", 0, goals);
    PrintPerArchive(idle, "   per archive, DefaultDbCachePages = 64", "10 archives, DefaultDbCachePages = 64",
                    "100 archives, DefaultDbCachePages = 64", PerArchiveGoalMiB, goals);
    PrintPerArchive(idle, "   per archive, through a server", "10 archives through a server",
                    "100 archives through a server", 0, goals);
    if (anyIdle) {
        std::printf("(from 2 s after start, over %.0f s; writes: syscw of /proc/PID/io; memory: VmHWM, VmRSS;\n"
                    " pass: median of the worker's passes, from the end of a pause to the start of the next)\n",
                    ASelection.seconds);
    }

    for (const Case& c : cases) {
        if (!selected(c, Kind::RoundTrips)) continue;
        if (const auto figures = measure(c)) PrintRoundTrips(c, *figures, std::min(ASelection.seconds, RoundTripSeconds), goals);
        std::fflush(stdout);
    }

    bool scale = false;
    for (const Case& c : cases) {
        if (!selected(c, Kind::Scale)) continue;
        if (!scale) PrintScaleHeader();
        scale = true;
        if (const auto figures = measure(c)) PrintScale(c, *figures, ASelection.seconds, goals);
        std::fflush(stdout);
    }
    if (scale) {
        std::printf("(over %.0f s, from 2 s after the worker's second pause; start: from the program's start to its\n"
                    " roster and prompt; first: its first pass, from the prompt to the worker's first pause; worker:\n"
                    " CPU %% of the worker's thread alone; listed: its \"- Utente\" lines; files: open descriptors;\n"
                    " the service's soft limit of open files at its start: %d)\n",
                    ASelection.seconds, ASelection.openFiles);
    }
    return goals.Status();
}

}  // namespace

int main(int argc, char** argv) {
    return Main("sarvonite_idle_bench <sarvonite binary> [--seconds=S] [--archives=N] [--case=TEXT] [--no-scale] "
                "[--open-files=N]",
                [&] {
                    const Options options(argc, argv, {"seconds", "archives", "case", "no-scale", "open-files"});
                    return Run(fs::absolute(options.Operand(0, "the sarvonite binary")),
                               {options.Number("seconds", 60), options.Integer("archives", -1, 0),
                                options.Text("case"), !options.Has("no-scale"), options.Integer("open-files", 1024)});
                });
}
