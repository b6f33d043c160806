// The running service while nothing is pending: the real binary on a pseudo-terminal with
// N archives, left alone for a while. Reports the CPU time it used and its resident memory.
// Usage: sarvonite_idle_bench <sarvonite binary> [seconds, default 60]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "support/Environment.h"
#include "support/Firebird.h"
#include "support/Pty.h"
#include "support/ServiceFolder.h"

using namespace sarvonite;
namespace fs = std::filesystem;

namespace {

struct Figures {
    double cpuSeconds;
    double peakMiB;
    double residentMiB;
};

double CpuSeconds(pid_t APid) {
    std::ifstream stat("/proc/" + std::to_string(APid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14) user = std::stoull(field);
        if (i == 15) system = std::stoull(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double StatusMiB(pid_t APid, const std::string& AKey) {
    std::ifstream status("/proc/" + std::to_string(APid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(AKey + ":", 0) == 0) return std::stod(line.substr(AKey.size() + 1)) / 1024.0;
    }
    return 0;
}

Figures Measure(const std::string& ABinary, const std::string& ATemplate, int AArchives, double ASeconds,
                const test::FirebirdConfiguration* AConfiguration) {
    test::ServiceFolder folder;
    std::vector<test::ServiceFolder::User> users;
    for (int i = 1; i <= AArchives; ++i) {
        std::string archive = folder.dir / ("a" + std::to_string(i) + ".fdb");
        fs::copy_file(ATemplate, archive);
        users.push_back({i, "D" + std::to_string(i), "ATTIVO", archive});
    }
    folder.CreateUsers(users);
    folder.Tool();
    fs::copy_file(ABinary, folder.dir / "sarvonite");
    std::vector<test::ScopedEnv> engine;  // the service's configuration, not this process's
    if (AConfiguration) engine = AConfiguration->ScopedUse();
    test::PtyProcess service(folder.dir / "sarvonite", folder.dir.Path());
    engine.clear();
    if (!service.WaitForOutput("Premere ESC per terminare l'esecuzione\r\n")) throw std::runtime_error(service.Output());
    double before = CpuSeconds(service.Pid());
    service.Ended(ASeconds);
    Figures figures{CpuSeconds(service.Pid()) - before, StatusMiB(service.Pid(), "VmHWM"),
                    StatusMiB(service.Pid(), "VmRSS")};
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
    test::FirebirdConfiguration smallCache("DefaultDbCachePages = 256\n");

    struct Case {
        const char* label;
        int archives;
        const test::FirebirdConfiguration* configuration;
    } cases[] = {{"no archive (empty roster)", 0, nullptr},
                 {"10 archives", 10, nullptr},
                 {"100 archives", 100, nullptr},
                 {"100 archives, DefaultDbCachePages = 256", 100, &smallCache}};
    std::printf("\n%-45s %12s %12s %12s %12s\n", "6. the service idle", "CPU s", "CPU %", "peak MiB", "RSS MiB");
    std::map<int, Figures> byArchives;
    for (const Case& c : cases) {
        std::fprintf(stderr, "idle service: %s, %.0f s...\n", c.label, seconds);
        Figures figures = Measure(binary, dir / "template.fdb", c.archives, seconds, c.configuration);
        if (!c.configuration) byArchives[c.archives] = figures;
        std::printf("%-45s %12.2f %12.2f %12.1f %12.1f\n", c.label, figures.cpuSeconds,
                    100.0 * figures.cpuSeconds / seconds, figures.peakMiB, figures.residentMiB);
    }
    std::printf("%-45s %12s %12s %12.2f %12.2f\n", "   per archive connection (100 vs 10)", "", "",
                (byArchives[100].peakMiB - byArchives[10].peakMiB) / 90.0,
                (byArchives[100].residentMiB - byArchives[10].residentMiB) / 90.0);
    return 0;
}
