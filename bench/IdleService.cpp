// The running service while nothing is pending: the real binary on a pseudo-terminal with
// N archives, left alone for a while. Reports the CPU time it used, the write system calls it
// made (all its threads, the embedded engine's included) and its resident memory; for archives
// reached through a Firebird server, also the server's memory and write calls.
// Usage: sarvonite_idle_bench <sarvonite binary> [--seconds=S] [--archives=N]
//   --seconds=S   the window measured, 60 s by default
//   --archives=N  only the cases of N archives
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include "BenchSupport.h"
#include "support/Environment.h"
#include "support/Firebird.h"
#include "support/Pty.h"

using namespace sarvonite;
using namespace sarvonite::bench;
namespace fs = std::filesystem;

namespace {

struct Figures {
    double cpuSeconds;
    long long writeCalls;
    double peakMiB;
    double residentMiB;
    // Of the Firebird server, when the archives are reached through one.
    double serverMiB = 0;
    long long serverWriteCalls = 0;
};

std::string ProcFile(pid_t APid, const std::string& AName) {
    std::ifstream file("/proc/" + std::to_string(APid) + "/" + AName);
    return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

double CpuSeconds(pid_t APid) {
    const std::string text = ProcFile(APid, "stat");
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

double StatusMiB(pid_t APid, const std::string& AKey) {
    std::istringstream status(ProcFile(APid, "status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(AKey + ":", 0) == 0) return std::stod(line.substr(AKey.size() + 1)) / 1024.0;
    }
    return 0;
}

// The server process started with this configuration folder.
pid_t ServerPid(const test::FirebirdServer& AServer) {
    const std::string setting = "FIREBIRD=" + AServer.Root();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        std::error_code error;
        if (fs::read_symlink(entry.path() / "exe", error).filename() != "firebird") continue;
        const std::string environment = ProcFile(pid, "environ");
        for (size_t at = 0; at < environment.size(); at = environment.find('\0', at) + 1) {
            if (environment.compare(at, setting.size() + 1, setting + '\0') == 0) return pid;
            if (environment.find('\0', at) == std::string::npos) break;
        }
    }
    throw std::runtime_error("the Firebird server's process was not found");
}

struct Case {
    const char* label;
    int archives;
    const test::FirebirdConfiguration* configuration;  // the service's engine
    bool served;     // the archives reached through a Firebird server (Super mode)
    bool writeFree;  // the engine's default mode: goal 0 write calls
    bool cpuGoal;    // goal: at most CpuGoalPercent of a core
};

constexpr double CpuGoalPercent = 2;
constexpr double PerArchiveGoalMiB = 2.5;

Figures Measure(const std::string& ABinary, const std::string& ATemplate, const Case& ACase, double ASeconds) {
    const Roster roster(ATemplate, ACase.archives, ACase.served ? Reach::Served : Reach::Embedded);
    auto service = roster.StartService(ABinary, ACase.configuration->ScopedUse());
    const pid_t serverPid = roster.Server() ? ServerPid(*roster.Server()) : 0;
    // Past the first passes, which open what the engine keeps open afterwards.
    service->Ended(2);
    const double cpu = CpuSeconds(service->Pid());
    const long long writes = WriteCalls(service->Pid());
    const long long serverWrites = serverPid ? WriteCalls(serverPid) : 0;
    service->Ended(ASeconds);
    Figures figures{CpuSeconds(service->Pid()) - cpu, WriteCalls(service->Pid()) - writes,
                    StatusMiB(service->Pid(), "VmHWM"), StatusMiB(service->Pid(), "VmRSS")};
    if (serverPid) {
        figures.serverMiB = StatusMiB(serverPid, "VmRSS");
        figures.serverWriteCalls = WriteCalls(serverPid) - serverWrites;
    }
    StopService(*service);
    return figures;
}

// One case's line, its goals judged.
void PrintCase(const Case& ACase, const Figures& AFigures, double ASeconds, Goals& AGoals) {
    const double percent = 100.0 * AFigures.cpuSeconds / ASeconds;
    std::string goals;
    if (ACase.writeFree) {
        goals += AGoals.Judge("writes 0", AFigures.writeCalls == 0 && AFigures.serverWriteCalls == 0);
    }
    if (ACase.cpuGoal) goals += AGoals.Judge(Format(", CPU %.0f %%", CpuGoalPercent), percent <= CpuGoalPercent);
    std::string serverMiB, serverWrites;
    if (ACase.served) {
        serverMiB = Format("%.1f", AFigures.serverMiB);
        serverWrites = Format("%lld", AFigures.serverWriteCalls);
    }
    std::printf("%-42s %6.2f %6.2f %9.1f %9.1f %7lld %11s %8s  %s\n", ACase.label, AFigures.cpuSeconds, percent,
                AFigures.peakMiB, AFigures.residentMiB, AFigures.writeCalls, serverMiB.c_str(), serverWrites.c_str(),
                goals.c_str());
}

// What one more archive costs: the growth from 10 to 100 archives, over 90; nothing when
// either case did not run.
void PrintPerArchive(const std::map<std::string, Figures>& AFigures, const char* ALabel, const std::string& ATen,
                     const std::string& AHundred, double AGoal, Goals& AGoals) {
    if (!AFigures.count(ATen) || !AFigures.count(AHundred)) return;
    const Figures& ten = AFigures.at(ATen);
    const Figures& hundred = AFigures.at(AHundred);
    const double peak = (hundred.peakMiB - ten.peakMiB) / 90.0;
    const double resident = (hundred.residentMiB - ten.residentMiB) / 90.0;
    const std::string goal =
        AGoal > 0 ? AGoals.Judge(Format("MiB per archive %.1f", AGoal), std::max(peak, resident) <= AGoal) : "";
    const std::string server =
        hundred.serverMiB > 0 ? Format("%.2f", (hundred.serverMiB - ten.serverMiB) / 90.0) : "";
    std::printf("%-42s %6s %6s %9.2f %9.2f %7s %11s %8s  %s\n", ALabel, "", "", peak, resident, "", server.c_str(), "",
                goal.c_str());
}

int Run(const std::string& ABinary, double ASeconds, int AArchives) {
    const ArchiveTemplate archive;
    const test::FirebirdConfiguration defaults("");
    const test::FirebirdConfiguration smallCache("DefaultDbCachePages = 64\n");
    const test::FirebirdConfiguration superClassic("ServerMode = SuperClassic\n");
    // Without the background garbage collector, which Super mode wakes at every transaction's
    // end: the configuration the CPU goal is judged in, as README advises for many archives.
    const test::FirebirdConfiguration cooperative("GCPolicy = cooperative\n");
    const Case cases[] = {{"no archive (empty roster)", 0, &defaults, false, true, false},
                          {"10 archives", 10, &defaults, false, true, false},
                          {"100 archives", 100, &defaults, false, true, false},
                          {"10 archives, DefaultDbCachePages = 64", 10, &smallCache, false, true, false},
                          {"100 archives, DefaultDbCachePages = 64", 100, &smallCache, false, true, false},
                          {"100 archives, GCPolicy = cooperative", 100, &cooperative, false, true, true},
                          {"1 archive, ServerMode = SuperClassic", 1, &superClassic, false, false, false},
                          {"10 archives through a server", 10, &defaults, true, true, false},
                          {"100 archives through a server", 100, &defaults, true, true, false}};
    std::printf("\n%-42s %6s %6s %9s %9s %7s %11s %8s  %s\n", "6. the service idle", "CPU s", "CPU %", "peak MiB",
                "RSS MiB", "writes", "server MiB", "writes", "goals");
    Goals goals;
    std::map<std::string, Figures> figuresOf;
    for (const Case& c : cases) {
        if (AArchives >= 0 && c.archives != AArchives) continue;
        std::fprintf(stderr, "idle service: %s, %.0f s...\n", c.label, ASeconds);
        figuresOf[c.label] = Measure(ABinary, archive.Path(), c, ASeconds);
        PrintCase(c, figuresOf[c.label], ASeconds, goals);
    }
    PrintPerArchive(figuresOf, "   per archive (100 vs 10), default cache", "10 archives", "100 archives", 0, goals);
    PrintPerArchive(figuresOf, "   per archive, DefaultDbCachePages = 64", "10 archives, DefaultDbCachePages = 64",
                    "100 archives, DefaultDbCachePages = 64", PerArchiveGoalMiB, goals);
    PrintPerArchive(figuresOf, "   per archive, through a server", "10 archives through a server",
                    "100 archives through a server", 0, goals);
    std::printf("(from 2 s after start, over %.0f s; writes: syscw of /proc/PID/io; memory: VmHWM, VmRSS)\n", ASeconds);
    return goals.Status();
}

}  // namespace

int main(int argc, char** argv) {
    return Main("sarvonite_idle_bench <sarvonite binary> [--seconds=S] [--archives=N]", [&] {
        const Options options(argc, argv, {"seconds", "archives"});
        return Run(fs::absolute(options.Operand(0, "the sarvonite binary")), options.Number("seconds", 60),
                   options.Integer("archives", -1, 0));
    });
}
