// How soon a pending row reaches the publisher tool: the real service on a pseudo-terminal
// with N archives, rows committed by this process at random moments into random archives,
// and the time from each commit to the tool's start. The tool only notes its start; this
// process then records the outcome in the row, as a real tool would. Two ways of sharing the
// archives with another process: through a Firebird server (Super mode, which writes nothing
// for a read-only poll), and embedded with every process's engine in SuperClassic mode (which
// writes two pages at every poll, so its passes wait on the disk).
// Usage: sarvonite_pickup_bench <sarvonite binary> [rows per case, default 200]
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "database/IBX.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/Firebird.h"
#include "support/Pty.h"
#include "support/ServiceFolder.h"

using namespace sarvonite;
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

constexpr double MedianGoalMs = 300;
constexpr double P99GoalMs = 600;

double Now() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

// One archive held open by this process, to commit rows into it and mark them.
class Writer {
public:
    explicit Writer(const std::string& ADatabaseName) {
        FDatabase.SetDatabaseName(ADatabaseName);
        FDatabase.Params() = {"user_name=SYSDBA", "password=" + std::string(test::FirebirdServer::Password)};
        FDatabase.Open();
        FTransaction.SetDefaultDatabase(&FDatabase);
    }
    void Run(const std::string& AText) {
        FTransaction.StartTransaction();
        TIBSQL statement;
        statement.SetDatabase(&FDatabase);
        statement.SetTransaction(&FTransaction);
        statement.SetParamCheck(false);
        statement.SetSQL({AText});
        statement.ExecQuery();
        FTransaction.Commit();
    }

private:
    TIBDatabase FDatabase;
    TIBTransaction FTransaction;
};

struct Figures {
    double medianMs, p99Ms;
    size_t missing;
};

Figures Measure(const std::string& ABinary, const std::string& ATemplate, bool AServed, int AArchives, int ARows) {
    test::ServiceFolder folder;
    std::vector<test::ServiceFolder::User> users;
    std::map<std::string, std::string> aliases;
    std::vector<std::string> names;  // how this process reaches each archive
    for (int i = 1; i <= AArchives; ++i) {
        const std::string alias = "a" + std::to_string(i);
        const std::string file = folder.dir / (alias + ".fdb");
        const std::string place = folder.dir / alias;
        fs::copy_file(ATemplate, file);
        if (!AServed) {
            users.push_back({i, "D" + std::to_string(i), "ATTIVO", file});
            names.push_back(file);
            continue;
        }
        // The service reaches it through the server, by a "dati.ini" beside the name it is given.
        aliases[alias] = file;
        fs::create_directory(place);
        users.push_back({i, "D" + std::to_string(i), "ATTIVO", place + "/archivio.fdb"});
    }
    std::unique_ptr<test::FirebirdServer> server;
    std::optional<test::ScopedEnv> password;  // for the service's connections to the server
    if (AServed) {
        server = std::make_unique<test::FirebirdServer>(aliases);
        password.emplace("ISC_PASSWORD", test::FirebirdServer::Password);
        for (int i = 1; i <= AArchives; ++i) {
            const std::string alias = "a" + std::to_string(i);
            test::WriteFile(folder.dir / (alias + "/dati.ini"),
                            "[CONFIG]\nNome Server=" + server->Host() + "\nAlias=" + alias + "\n");
            names.push_back(server->Host() + ":" + alias);
        }
    }
    folder.CreateUsers(users);
    const std::string starts = folder.dir / "starts";
    {
        // bash for $EPOCHREALTIME: the start is noted without starting another program.
        std::ofstream tool(folder.dir / "DariziziRodor.exe");
        tool << "#!/bin/bash\nprintf '%s %s\\n' \"$4\" \"$EPOCHREALTIME\" >> '" << starts << "'\n";
    }
    fs::permissions(folder.dir / "DariziziRodor.exe", fs::perms::owner_all);
    fs::copy_file(ABinary, folder.dir / "sarvonite");

    test::PtyProcess service(folder.dir / "sarvonite", folder.dir.Path());
    if (!service.WaitForOutput("Premere ESC per terminare l'esecuzione\r\n")) throw std::runtime_error(service.Output());
    std::vector<std::unique_ptr<Writer>> writers;
    for (const auto& name : names) writers.push_back(std::make_unique<Writer>(name));

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> gapMs(50, 250);
    std::uniform_int_distribution<int> pick(0, AArchives - 1);
    std::map<int, double> committed, started;
    std::map<int, int> archiveOf;
    // Notes the tool's starts seen so far and records the outcome of each new one.
    auto collect = [&] {
        std::ifstream file(starts);
        int id;
        std::string when;
        while (file >> id >> when) {
            if (started.count(id)) continue;
            started[id] = std::stod(when);
            writers[archiveOf[id]]->Run("UPDATE SARVONITELOG SET DATAORATRANSF = CURRENT_TIMESTAMP WHERE ID = " +
                                        std::to_string(id));
        }
    };
    auto waitCollecting = [&](double ASeconds) {
        const double until = Now() + ASeconds;
        while (Now() < until) {
            collect();
            // The command lines must be read, or a full terminal blocks the service.
            service.Output();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    for (int id = 1; id <= ARows; ++id) {
        waitCollecting(gapMs(random) / 1000.0);
        archiveOf[id] = pick(random);
        writers[archiveOf[id]]->Run("INSERT INTO SARVONITELOG (ID, TIPOINVIO) VALUES (" + std::to_string(id) +
                                    ", 'ALBUM')");
        committed[id] = Now();
    }
    for (int i = 0; i < 200 && started.size() < committed.size(); ++i) waitCollecting(0.05);
    service.Type("\x1b");
    service.Wait();

    std::vector<double> latencies;
    for (const auto& [id, at] : committed) {
        if (started.count(id)) latencies.push_back((started[id] - at) * 1000);
    }
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty()) return {0, 0, committed.size()};
    auto at = [&](double AFraction) {
        return latencies[std::min(latencies.size() - 1, static_cast<size_t>(AFraction * latencies.size()))];
    };
    return {at(0.5), at(0.99), committed.size() - latencies.size()};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: sarvonite_pickup_bench <sarvonite binary> [rows]\n");
        return 2;
    }
    const std::string binary = fs::absolute(argv[1]);
    const int rows = argc > 2 ? std::atoi(argv[2]) : 200;
    // Embedded, the service and this process share the archives' files.
    test::FirebirdConfiguration engine("ServerMode = SuperClassic\n");
    engine.Use();
    test::TempDir dir;
    test::CreateArchive(dir / "template.fdb");

    std::printf("\n%-45s %10s %10s %9s %14s\n", "7. pickup latency, commit to tool start", "median ms", "p99 ms",
                "not seen", "goal ms");
    bool missed = false;
    for (bool served : {true, false}) {
        for (int archives : {1, 10, 100}) {
            const std::string label = std::string(served ? "server, " : "embedded SuperClassic, ") +
                                      std::to_string(archives) + (archives == 1 ? " archive" : " archives");
            std::fprintf(stderr, "pickup latency: %s, %d rows...\n", label.c_str(), rows);
            const Figures figures = Measure(binary, dir / "template.fdb", served, archives, rows);
            const bool met = figures.missing == 0 && figures.medianMs <= MedianGoalMs && figures.p99Ms <= P99GoalMs;
            // The goals hold where the engine writes nothing at a poll; SuperClassic's two page
            // writes per poll are the engine's, shown for comparison.
            char goal[32] = "";
            if (served) {
                missed = missed || !met;
                std::snprintf(goal, sizeof goal, "%.0f/%.0f%s", MedianGoalMs, P99GoalMs, met ? "" : " MISSED");
            }
            std::printf("%-45s %10.1f %10.1f %9zu %14s\n", label.c_str(), figures.medianMs, figures.p99Ms,
                        figures.missing, goal);
        }
    }
    std::printf("(%d rows per case, committed 50 to 250 ms apart into archives picked at random)\n", rows);
    return missed ? 1 : 0;
}
