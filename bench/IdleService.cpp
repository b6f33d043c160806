// The running service while nothing is pending: the real binary on a pseudo-terminal with
// N archives, left alone for a while. Reports the CPU time it used, the write system calls it
// made (all its threads, the embedded engine's included), the archives written by anyone, its
// memory and open files, and its passes, timed from the worker's 500 ms pauses (strace notes
// those alone); for archives reached through a Firebird server, also the server's figures, and
// in one case the round trips of a poll (strace notes every socket call). At 1,000 archives (the
// scale cases) also the time to its roster and its threads, and through a server the floor's
// attaching and passes over the same archives. Each service starts with a soft limit of open
// files of 1,024, the usual one, unless --open-files says otherwise.
// Usage: sarvonite_idle_bench <sarvonite binary> [--seconds=S] [--archives=N] [--case=TEXT]
//                             [--no-scale] [--open-files=N]
//   --seconds=S     the window measured, 60 s by default
//   --archives=N    only the cases of N archives
//   --case=TEXT     only the cases whose label holds TEXT
//   --no-scale      without the cases of 1,000 archives
//   --open-files=N  the soft limit of open files the service starts with
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "publication/DariziziRodorThread.h"
#include "PollFloor.h"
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

struct FloorFigures {
    double openSeconds = 0;  // to attach and prepare every archive's
    Samples passMs;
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
    FloorFigures floor;   // over the same archives and server
    int archivesWritten = 0;  // by anyone, over the window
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

constexpr int FloorPassCount = 9;

// The floor's passes over the archives of a served roster once its service has ended: a
// PollFloor of each (attached 16 at a time, as the service opens them), polled one after
// another, 500 ms apart as the worker's passes are. What the server makes of 1,000 polls that
// no client can make cheaper.
FloorFigures FloorPasses(const Roster& ARoster) {
    const std::vector<std::string>& names = ARoster.Names();
    const auto begun = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<PollFloor>> floors(names.size());
    std::atomic<size_t> next{0};
    std::string failure;
    std::mutex lock;
    std::vector<std::thread> openers;
    for (int i = 0; i < 16; ++i) {
        openers.emplace_back([&] {
            for (size_t at = next++; at < names.size(); at = next++) {
                try {
                    floors[at] = std::make_unique<PollFloor>(names[at], "SYSDBA", test::FirebirdServer::Password);
                } catch (const std::exception& e) {
                    const std::lock_guard<std::mutex> guard(lock);
                    failure = e.what();
                }
            }
        });
    }
    for (auto& opener : openers) opener.join();
    if (!failure.empty()) throw std::runtime_error("the floor: " + failure);
    FloorFigures figures;
    figures.openSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
    for (int pass = 0; pass <= FloorPassCount; ++pass) {
        const auto start = std::chrono::steady_clock::now();
        for (const auto& floor : floors) floor->Poll();
        // The first pass reads what the server keeps afterwards.
        if (pass > 0) {
            figures.passMs.Add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return figures;
}

// When each archive's file was last written.
std::vector<fs::file_time_type> WriteTimes(const Roster& ARoster) {
    std::vector<fs::file_time_type> times;
    for (const std::string& file : ARoster.Files()) times.push_back(fs::last_write_time(file));
    return times;
}

// The archives written since ATimes: any write call on a file moves its time.
int Written(const Roster& ARoster, const std::vector<fs::file_time_type>& ATimes) {
    const std::vector<fs::file_time_type> now = WriteTimes(ARoster);
    return static_cast<int>(std::count_if(now.begin(), now.end(), [&, i = size_t(0)](const auto& ATime) mutable {
        return ATime != ATimes[i++];
    }));
}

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
                     roundTrips ? "clock_nanosleep,nanosleep,futex,sendto,recvfrom,sendmsg,recvmsg,write,read,writev,readv"
                                : "clock_nanosleep,nanosleep,futex",
                     StartBoundSeconds});
    const double promptAt = Wallclock();
    Figures figures;
    figures.startSeconds = service.StartSeconds();
    figures.listed = service.Listed();
    // With no archive the worker has nothing to poll: it waits for the next reading of the
    // roster, and never pauses.
    const SystemCall firstPause = ACase.archives > 0 ? AwaitFirstPasses(service) : SystemCall{};
    figures.firstPassSeconds = ACase.archives > 0 ? firstPause.start - promptAt : 0;
    const pid_t serverPid = roster.Server() ? roster.Server()->Pid() : 0;
    service.Terminal().Ended(2);
    const double from = Wallclock();
    const std::vector<fs::file_time_type> written = WriteTimes(roster);
    const ProcessWindow serviceWindow(service.Pid(), firstPause.thread);
    std::optional<ProcessWindow> serverWindow;
    if (serverPid) serverWindow.emplace(serverPid);
    service.Terminal().Ended(roundTrips ? std::min(ASeconds, RoundTripSeconds) : ASeconds);
    figures.service = serviceWindow.Close();
    if (serverWindow) figures.server = serverWindow->Close();
    figures.archivesWritten = Written(roster, written);
    const double to = Wallclock();
    service.Stop();
    if (ACase.kind == Kind::Scale && ACase.served) figures.floor = FloorPasses(roster);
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

// Idle, the service writes nothing at all, and nothing writes an archive (the server's own
// files, its log, are its business), but for the renewal of each archive's read transaction
// once a minute, which a SuperClassic engine writes (2 or 3 write calls; a Super one none):
// at most 4 a renewal there, each archive renewed at most once a minute of the window.
long long WriteAllowance(const Case& ACase, double ASeconds) {
    if (ACase.label.find("SuperClassic") == std::string::npos) return 0;
    const auto lifetime = static_cast<double>(TDariziziRodorThread::DefaultTransactionLifetime.count());
    return 4LL * ACase.archives * static_cast<long long>(std::ceil(ASeconds / lifetime));
}
std::string WriteGoal(const Case& ACase, double ASeconds) {
    const long long allowance = WriteAllowance(ACase, ASeconds);
    return allowance == 0 ? "writes 0" : Format("writes <= %lld", allowance);
}
bool WritesWithin(const Case& ACase, const Figures& AFigures, double ASeconds) {
    const long long allowance = WriteAllowance(ACase, ASeconds);
    // Through a server the writes are the server's; the service itself still writes nothing.
    const long long writes = ACase.served ? AFigures.server.writeCalls : AFigures.service.writeCalls;
    if (allowance == 0) return AFigures.service.writeCalls == 0 && AFigures.archivesWritten == 0;
    return AFigures.service.writeCalls <= (ACase.served ? 0 : allowance) && writes <= allowance &&
           AFigures.archivesWritten <= ACase.archives;
}

// One idle case's line, its goals judged: no write, and the CPU where the case has a goal.
void PrintIdle(const Case& ACase, const Figures& AFigures, double ASeconds, Goals& AGoals) {
    const double percent = 100.0 * AFigures.service.cpuSeconds / ASeconds;
    std::string goals = AGoals.Judge(WriteGoal(ACase, ASeconds), WritesWithin(ACase, AFigures, ASeconds));
    if (ACase.cpuGoalPercent > 0) {
        goals += AGoals.Judge(Format(", CPU %.0f %%", ACase.cpuGoalPercent), percent <= ACase.cpuGoalPercent);
    }
    std::string serverMiB, serverFiles, serverWrites;
    if (ACase.served) {
        serverMiB = Format("%.1f", AFigures.server.residentMiB);
        serverFiles = Format("%d", AFigures.server.openFiles);
        serverWrites = Format("%lld", AFigures.server.writeCalls);
    }
    const ProcessFigures& s = AFigures.service;
    std::printf("%-47s %6.2f %6.2f %9.1f %9.1f %6d %7lld %8s %11s %6s %8s %8d  %s\n", ACase.label.c_str(),
                s.cpuSeconds, percent, s.peakMiB, s.residentMiB, s.openFiles, s.writeCalls,
                Milliseconds(AFigures.passMs, 0.5).c_str(), serverMiB.c_str(), serverFiles.c_str(), serverWrites.c_str(),
                AFigures.archivesWritten, goals.c_str());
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
    std::printf("%-47s %6s %6s %9.2f %9.2f %6s %7s %8s %11s %6s %8s %8s  %s\n", ALabel, "", "", peak, resident, "", "",
                "", server.c_str(), "", "", "", goal.c_str());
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
    std::printf("\n%-38s %7s %7s %7s %6s %7s %7s %8s %6s %6s %8s %6s %7s %6s %7s | %6s %8s %6s %7s %6s  %s\n",
                "8. the service at scale, idle", "start s", "floor s", "first s", "listed", "pass ms", "p99 ms", "floor ms",
                "CPU %", "worker", "RSS MiB", "files", "threads", "writes", "written", "CPU %", "RSS MiB", "files",
                "threads", "writes", "goals");
    std::printf("%-38s %7s %7s %7s %6s %7s %7s %8s %6s %6s %8s %6s %7s %6s %7s | %s\n", "", "", "", "", "", "", "", "",
                "", "", "", "", "", "", "", "the server");
}

void PrintScale(const Case& ACase, const Figures& AFigures, double ASeconds, Goals& AGoals) {
    const double percent = 100.0 * AFigures.service.cpuSeconds / ASeconds;
    const double median = AFigures.passMs.Median();
    std::string goals = AGoals.Judge(Format("listed %d", ACase.archives), AFigures.listed == ACase.archives);
    goals += AGoals.Judge(", " + WriteGoal(ACase, ASeconds), WritesWithin(ACase, AFigures, ASeconds));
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
    const std::string floorOpen = ACase.served ? Format("%.1f", AFigures.floor.openSeconds) : "-";
    std::printf("%-38s %7.1f %7s %7.1f %6d %7s %7s %8s %6.2f %6.2f %8.1f %6d %7d %6lld %7d | %s  %s\n",
                ACase.label.c_str(), AFigures.startSeconds, floorOpen.c_str(), AFigures.firstPassSeconds,
                AFigures.listed, Milliseconds(AFigures.passMs, 0.5).c_str(), Milliseconds(AFigures.passMs, 0.99).c_str(),
                Milliseconds(AFigures.floor.passMs, 0.5).c_str(), percent, 100.0 * s.threadCpuSeconds / ASeconds,
                s.residentMiB, s.openFiles, s.threads, s.writeCalls, AFigures.archivesWritten, server.c_str(),
                goals.c_str());
}

struct Selection {
    double seconds;
    int archives;  // -1: all
    std::string label;  // a part of the labels of the cases wanted; empty: all
    bool scale;
    int openFiles;
};

// The engines' configurations the cases run with, made once.
struct Engines {
    test::FirebirdConfiguration defaults{""};
    test::FirebirdConfiguration smallCache{"DefaultDbCachePages = 64\n"};
    test::FirebirdConfiguration superClassic{"ServerMode = SuperClassic\n"};
    // Without the background garbage collector: the configuration the CPU goal is judged in,
    // as README advises for many archives.
    test::FirebirdConfiguration cooperative{"GCPolicy = cooperative\n"};
    test::FirebirdConfiguration manyArchives{"DefaultDbCachePages = 64\nGCPolicy = cooperative\n"};
};

std::vector<Case> AllCases(const Engines& AEngines) {
    const auto* defaults = &AEngines.defaults;
    const std::string superClassicServer = "ServerMode = SuperClassic\n";
    return {
        {"no archive (empty roster)", 0, defaults},
        {"1 archive", 1, defaults},
        {"10 archives", 10, defaults},
        {"100 archives", 100, defaults},
        {"10 archives, DefaultDbCachePages = 64", 10, &AEngines.smallCache},
        {"100 archives, DefaultDbCachePages = 64", 100, &AEngines.smallCache},
        {"100 archives, GCPolicy = cooperative", 100, &AEngines.cooperative, false, "", Kind::Idle, 2},
        {"5 archives, ServerMode = SuperClassic", 5, &AEngines.superClassic},
        {"1 archive through a server", 1, defaults, true},
        {"10 archives through a server", 10, defaults, true},
        {"100 archives through a server", 100, defaults, true},
        {"10 archives through a SuperClassic server", 10, defaults, true, superClassicServer},
        {"100 archives through a server", 100, defaults, true, "", Kind::RoundTrips},
        {"1,000 archives, 64 pages, cooperative", 1000, &AEngines.manyArchives, false, "", Kind::Scale, 5, 50},
        {"1,000 archives through a server", 1000, defaults, true, "", Kind::Scale, 0, 500, 20},
    };
}

// The selected cases of each table, measured and printed.
class Runner {
public:
    Runner(const std::string& ABinary, const Selection& ASelection) : FBinary(ABinary), FSelection(ASelection) {}
    void Idle();
    void RoundTrips();
    void Scale();
    int Status() const { return FGoals.Status(); }

private:
    std::vector<const Case*> Selected(Kind AKind) const;
    // The figures of a case, or none when it failed (counted as missed).
    std::optional<Figures> TryMeasure(const Case& ACase);

    std::string FBinary;
    Selection FSelection;
    ArchiveTemplate FArchive;
    Engines FEngines;
    std::vector<Case> FCases = AllCases(FEngines);
    Goals FGoals;
};

std::vector<const Case*> Runner::Selected(Kind AKind) const {
    std::vector<const Case*> selected;
    for (const Case& c : FCases) {
        if (c.kind == AKind && (FSelection.archives < 0 || c.archives == FSelection.archives) &&
            c.label.find(FSelection.label) != std::string::npos && (AKind != Kind::Scale || FSelection.scale)) {
            selected.push_back(&c);
        }
    }
    return selected;
}

std::optional<Figures> Runner::TryMeasure(const Case& ACase) {
    std::fprintf(stderr, "idle service: %s, %.0f s...\n", ACase.label.c_str(), FSelection.seconds);
    try {
        return Measure(FBinary, FArchive.Path(), ACase, FSelection.seconds, FSelection.openFiles);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s: %s\n", ACase.label.c_str(), e.what());
        FGoals.Miss();
        return std::nullopt;
    }
}

void Runner::Idle() {
    const std::vector<const Case*> cases = Selected(Kind::Idle);
    if (cases.empty()) return;
    std::printf("\n%-47s %6s %6s %9s %9s %6s %7s %8s %11s %6s %8s %8s  %s\n", "6. the service idle", "CPU s", "CPU %",
                "peak MiB", "RSS MiB", "files", "writes", "pass ms", "server MiB", "files", "writes", "written",
                "goals");
    std::map<std::string, Figures> idle;
    for (const Case* c : cases) {
        if (const auto figures = TryMeasure(*c)) {
            idle[c->label] = *figures;
            PrintIdle(*c, *figures, FSelection.seconds, FGoals);
            std::fflush(stdout);
        }
    }
    PrintPerArchive(idle, "   per archive (100 vs 10), default cache", "10 archives", "100 archives", 0, FGoals);
    PrintPerArchive(idle, "   per archive, DefaultDbCachePages = 64", "10 archives, DefaultDbCachePages = 64",
                    "100 archives, DefaultDbCachePages = 64", PerArchiveGoalMiB, FGoals);
    PrintPerArchive(idle, "   per archive, through a server", "10 archives through a server",
                    "100 archives through a server", 0, FGoals);
    std::printf("(from 2 s after the worker's second pause, over %.0f s; writes: syscw of /proc/PID/io; memory:\n"
                " VmHWM, VmRSS; files: open descriptors at the end; written: archives whose file was written\n"
                " meanwhile, by anyone; pass: median of the worker's passes, from the end of a pause to the start\n"
                " of the next)\n",
                FSelection.seconds);
    std::fflush(stdout);
}

void Runner::RoundTrips() {
    for (const Case* c : Selected(Kind::RoundTrips)) {
        if (const auto figures = TryMeasure(*c)) {
            PrintRoundTrips(*c, *figures, std::min(FSelection.seconds, RoundTripSeconds), FGoals);
        }
        std::fflush(stdout);
    }
}

void Runner::Scale() {
    const std::vector<const Case*> cases = Selected(Kind::Scale);
    if (cases.empty()) return;
    PrintScaleHeader();
    for (const Case* c : cases) {
        if (const auto figures = TryMeasure(*c)) PrintScale(*c, *figures, FSelection.seconds, FGoals);
        std::fflush(stdout);
    }
    std::printf("(over %.0f s, from 2 s after the worker's second pause; start: from the program's start to its\n"
                " roster and prompt; first: its first pass, from the prompt to the worker's first pause; worker:\n"
                " CPU %% of the worker's thread alone; listed: its \"- Utente\" lines; files: open descriptors;\n"
                " written: archives whose file was written meanwhile, by anyone;\n"
                " floor s, floor ms: the floor over the same archives through the same server, once the\n"
                " service has ended: a PollFloor of each attached and prepared, 16 at a time, then the median\n"
                " of %d passes 500 ms apart; the service's soft limit of open files at its start: %d)\n",
                FSelection.seconds, FloorPassCount, FSelection.openFiles);
}

int Run(const std::string& ABinary, const Selection& ASelection) {
    Runner runner(ABinary, ASelection);
    runner.Idle();
    runner.RoundTrips();
    runner.Scale();
    return runner.Status();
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
