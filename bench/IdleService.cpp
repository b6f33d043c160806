// The running service while nothing is pending: the real binary on a pseudo-terminal with
// N archives, left alone for a while. Reports the CPU time it used, the write system calls it
// made (all its threads, the embedded engine's included) and its resident memory; for archives
// reached through a Firebird server, also the server's memory and write calls.
// Usage: sarvonite_idle_bench <sarvonite binary> [seconds, default 60]
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/Environment.h"
#include "support/Files.h"
#include "support/Firebird.h"
#include "support/Pty.h"
#include "support/ServiceFolder.h"

using namespace sarvonite;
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

Figures Measure(const std::string& ABinary, const std::string& ATemplate, int AArchives, double ASeconds,
                const test::FirebirdConfiguration* AConfiguration, bool AServed) {
    test::ServiceFolder folder;
    std::vector<test::ServiceFolder::User> users;
    std::map<std::string, std::string> aliases;
    for (int i = 1; i <= AArchives; ++i) {
        const std::string alias = "a" + std::to_string(i);
        const std::string archive = folder.dir / (alias + ".fdb");
        fs::copy_file(ATemplate, archive);
        if (!AServed) {
            users.push_back({i, "D" + std::to_string(i), "ATTIVO", archive});
            continue;
        }
        // Reached through the server, by a "dati.ini" beside the name the service is given.
        aliases[alias] = archive;
        const std::string place = folder.dir / alias;
        fs::create_directory(place);
        users.push_back({i, "D" + std::to_string(i), "ATTIVO", place + "/archivio.fdb"});
    }
    std::unique_ptr<test::FirebirdServer> server;
    std::vector<test::ScopedEnv> environment;  // the service's, not this process's
    if (AServed) {
        server = std::make_unique<test::FirebirdServer>(aliases);
        environment.emplace_back("ISC_PASSWORD", test::FirebirdServer::Password);
        for (const auto& [alias, archive] : aliases) {
            test::WriteFile(folder.dir / (alias + "/dati.ini"),
                            "[CONFIG]\nNome Server=" + server->Host() + "\nAlias=" + alias + "\n");
        }
    }
    folder.CreateUsers(users);
    folder.Tool();
    fs::copy_file(ABinary, folder.dir / "sarvonite");
    if (AConfiguration) {
        for (auto& setting : AConfiguration->ScopedUse()) environment.push_back(std::move(setting));
    }
    test::PtyProcess service(folder.dir / "sarvonite", folder.dir.Path());
    environment.clear();
    if (!service.WaitForOutput("Premere ESC per terminare l'esecuzione\r\n")) throw std::runtime_error(service.Output());
    const pid_t serverPid = server ? ServerPid(*server) : 0;
    // Past the first passes, which open what the engine keeps open afterwards.
    service.Ended(2);
    const double cpu = CpuSeconds(service.Pid());
    const long long writes = WriteCalls(service.Pid());
    const long long serverWrites = serverPid ? WriteCalls(serverPid) : 0;
    service.Ended(ASeconds);
    Figures figures{CpuSeconds(service.Pid()) - cpu, WriteCalls(service.Pid()) - writes,
                    StatusMiB(service.Pid(), "VmHWM"), StatusMiB(service.Pid(), "VmRSS")};
    if (serverPid) {
        figures.serverMiB = StatusMiB(serverPid, "VmRSS");
        figures.serverWriteCalls = WriteCalls(serverPid) - serverWrites;
    }
    service.Type("\x1b");
    service.Wait();
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sarvonite_idle_bench <sarvonite binary> [seconds]\n");
        return 2;
    }
    const std::string binary = fs::absolute(argv[1]);
    const double seconds = argc > 2 ? std::atof(argv[2]) : 60;
    test::TempDir dir;
    test::CreateArchive(dir / "template.fdb");
    const test::FirebirdConfiguration defaults("");
    const test::FirebirdConfiguration smallCache("DefaultDbCachePages = 64\n");
    const test::FirebirdConfiguration superClassic("ServerMode = SuperClassic\n");
    // Without the background garbage collector, which Super mode wakes at every transaction's
    // end: the configuration the CPU goal is judged in, as README advises for many archives.
    const test::FirebirdConfiguration cooperative("GCPolicy = cooperative\n");
    constexpr double CpuGoalPercent = 2;
    constexpr double PerArchiveGoalMiB = 2.5;

    struct Case {
        const char* label;
        int archives;
        const test::FirebirdConfiguration* configuration;  // the service's engine
        bool served;      // the archives reached through a Firebird server (Super mode)
        bool writeFree;   // the engine's default mode: goal 0 write calls
        bool cpuGoal;     // goal: at most CpuGoalPercent of a core
    } cases[] = {{"no archive (empty roster)", 0, &defaults, false, true, false},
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
    bool missed = false;
    std::map<std::string, Figures> figuresOf;
    for (const Case& c : cases) {
        std::fprintf(stderr, "idle service: %s, %.0f s...\n", c.label, seconds);
        const Figures figures = Measure(binary, dir / "template.fdb", c.archives, seconds, c.configuration, c.served);
        figuresOf[c.label] = figures;
        const double percent = 100.0 * figures.cpuSeconds / seconds;
        std::string goals;
        if (c.writeFree) {
            goals += "writes 0";
            if (figures.writeCalls != 0 || figures.serverWriteCalls != 0) {
                goals += " MISSED";
                missed = true;
            }
        }
        if (c.cpuGoal) {
            char text[32];
            std::snprintf(text, sizeof text, ", CPU %.0f %%", CpuGoalPercent);
            goals += text;
            if (percent > CpuGoalPercent) {
                goals += " MISSED";
                missed = true;
            }
        }
        char server[2][16] = {"", ""};
        if (c.served) {
            std::snprintf(server[0], sizeof server[0], "%.1f", figures.serverMiB);
            std::snprintf(server[1], sizeof server[1], "%lld", figures.serverWriteCalls);
        }
        std::printf("%-42s %6.2f %6.2f %9.1f %9.1f %7lld %11s %8s  %s\n", c.label, figures.cpuSeconds, percent,
                    figures.peakMiB, figures.residentMiB, figures.writeCalls, server[0], server[1], goals.c_str());
    }
    // What one more archive costs: the growth from 10 to 100 archives, over 90.
    auto perArchive = [&](const char* ALabel, const std::string& ATen, const std::string& AHundred, double AGoal) {
        const Figures& ten = figuresOf[ATen];
        const Figures& hundred = figuresOf[AHundred];
        const double peak = (hundred.peakMiB - ten.peakMiB) / 90.0;
        const double resident = (hundred.residentMiB - ten.residentMiB) / 90.0;
        std::string goal;
        if (AGoal > 0) {
            char text[48];
            std::snprintf(text, sizeof text, "MiB per archive %.1f%s", AGoal,
                          std::max(peak, resident) <= AGoal ? "" : " MISSED");
            goal = text;
            if (std::max(peak, resident) > AGoal) missed = true;
        }
        char server[16] = "";
        if (hundred.serverMiB > 0) std::snprintf(server, sizeof server, "%.2f", (hundred.serverMiB - ten.serverMiB) / 90.0);
        std::printf("%-42s %6s %6s %9.2f %9.2f %7s %11s %8s  %s\n", ALabel, "", "", peak, resident, "", server, "",
                    goal.c_str());
    };
    perArchive("   per archive (100 vs 10), default cache", "10 archives", "100 archives", 0);
    perArchive("   per archive, DefaultDbCachePages = 64", "10 archives, DefaultDbCachePages = 64",
               "100 archives, DefaultDbCachePages = 64", PerArchiveGoalMiB);
    perArchive("   per archive, through a server", "10 archives through a server", "100 archives through a server", 0);
    std::printf("(from 2 s after start, over %.0f s; writes: syscw of /proc/PID/io; memory: VmHWM, VmRSS)\n", seconds);
    return missed ? 1 : 0;
}
