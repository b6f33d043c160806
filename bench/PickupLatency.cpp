// How soon a pending row reaches the publisher tool: the real service on a pseudo-terminal
// with N archives, rows committed by this process at random moments into random archives,
// and the time from each commit to the tool's start. The tool (sarvonite_pickup_tool, built
// beside this program) only notes its start; this process then records the outcome in the
// row, as a real tool would. Two ways of sharing the archives with another process: through a
// Firebird server (Super mode, which writes nothing for a read-only poll), and embedded with
// every process's engine in SuperClassic mode (which writes two pages at every poll, so its
// passes wait on the disk). Through a server, the same commits are then picked up by the
// floor: the least a correct service does, run by this process.
// Usage: sarvonite_pickup_bench <sarvonite binary> [rows per case, default 200]
//   --archives=N      one size of roster instead of 1, 10 and 100
//   --server-conf=TEXT  the server cases alone, with TEXT added to the server's firebird.conf
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "PollFloor.h"
#include "database/IBX.h"
#include "platform/Finally.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/Firebird.h"
#include "support/Pty.h"
#include "support/ServiceFolder.h"

using namespace sarvonite;
namespace fs = std::filesystem;
using Clock = std::chrono::system_clock;

namespace {

// With P the time of a pass, a row waits for its archive's next poll, which comes within the
// pass and the 500 ms pause: about half of that on average and all of it at worst. P is the
// floor's mean pass over the same archives while the same rows arrive: no correct service
// polls them faster on this machine. With P near 0, these are 300 and 600 ms.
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
    double passMs;  // the floor's mean pass; 0 for the service
};

// The least a correct service does, on a thread of this process: each archive in turn polled
// by the floor over a connection of its own, the tool run for each row found and waited for,
// and the 500 ms pause after each pass.
class FloorService {
public:
    FloorService(const std::vector<std::string>& ANames, const std::string& ATool) : FTool(ATool) {
        for (const auto& name : ANames) {
            FPolls.push_back(std::make_unique<bench::PollFloor>(name, "SYSDBA", test::FirebirdServer::Password));
        }
        FThread = std::thread([this] { Run(); });
    }
    ~FloorService() { End(); }
    // Ends it after its pass; gives its mean pass in ms.
    double Stop() {
        End();
        if (FFailure) std::rethrow_exception(FFailure);
        if (FPasses.empty()) return 0;
        return std::accumulate(FPasses.begin(), FPasses.end(), 0.0) / FPasses.size();
    }

private:
    void End() {
        {
            std::lock_guard<std::mutex> guard(FLock);
            FStopping = true;
        }
        FWake.notify_all();
        if (FThread.joinable()) FThread.join();
    }
    void Run() {
        try {
            std::vector<int32_t> ids;
            for (;;) {
                const double start = Now();
                for (size_t i = 0; i < FPolls.size(); ++i) {
                    ids.clear();
                    FPolls[i]->Poll(&ids);
                    // The service's command line: the user, the company, the operation and the row.
                    for (int32_t id : ids) {
                        bench::RunToolFloor({FTool, std::to_string(i + 1), "D" + std::to_string(i + 1),
                                             "PUBBLICAFOTO", std::to_string(id)});
                    }
                }
                FPasses.push_back((Now() - start) * 1000);
                std::unique_lock<std::mutex> guard(FLock);
                if (FWake.wait_for(guard, std::chrono::milliseconds(500), [this] { return FStopping; })) return;
            }
        } catch (...) {
            FFailure = std::current_exception();
        }
    }
    std::string FTool;
    std::vector<std::unique_ptr<bench::PollFloor>> FPolls;
    std::vector<double> FPasses;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FStopping = false;
    std::exception_ptr FFailure;
    std::thread FThread;
};

// Picked up by the service, or with AFloor by the floor (through a server only).
Figures Measure(const std::string& ABinary, const std::string& ATool, const std::string& ATemplate, bool AServed,
                bool AFloor, int AArchives, int ARows, const std::string& AServerConfiguration) {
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
        server = std::make_unique<test::FirebirdServer>(aliases, AServerConfiguration);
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
    const std::string tool = folder.dir / "DariziziRodor.exe";
    fs::copy_file(ATool, tool);
    std::unique_ptr<test::PtyProcess> service;
    std::unique_ptr<FloorService> floor;
    if (AFloor) {
        floor = std::make_unique<FloorService>(names, tool);
    } else {
        fs::copy_file(ABinary, folder.dir / "sarvonite");
        service = std::make_unique<test::PtyProcess>(folder.dir / "sarvonite", folder.dir.Path());
        if (!service->WaitForOutput("Premere ESC per terminare l'esecuzione\r\n")) {
            throw std::runtime_error(service->Output());
        }
    }
    // This process's connections: one set commits the rows, the other records the outcomes.
    std::vector<std::unique_ptr<Writer>> writers, markers;
    for (const auto& name : names) {
        writers.push_back(std::make_unique<Writer>(name));
        markers.push_back(std::make_unique<Writer>(name));
    }

    std::mt19937 random(12345);
    std::uniform_int_distribution<int> gapMs(50, 250);
    std::uniform_int_distribution<int> pick(0, AArchives - 1);
    std::mutex lock;  // over started and archiveOf, which the marker shares
    std::map<int, double> committed, started;
    std::map<int, int> archiveOf;
    std::atomic<bool> done{false}, markerFailed{false};
    std::exception_ptr markerFailure;
    // Records the outcome of each row whose run has started, as a real tool would, on a thread
    // of its own: were it done between the commits, the commits would wait for it, and land
    // just after the polls that found rows instead of at random moments of the cycle.
    std::thread marker([&] {
        try {
            while (!done) {
                std::ifstream file(starts);
                int id;
                std::string when;
                while (file >> id >> when) {
                    int archive;
                    {
                        std::lock_guard<std::mutex> guard(lock);
                        if (started.count(id)) continue;
                        started[id] = std::stod(when);
                        archive = archiveOf.at(id);
                    }
                    markers[archive]->Run("UPDATE SARVONITELOG SET DATAORATRANSF = CURRENT_TIMESTAMP WHERE ID = " +
                                          std::to_string(id));
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        } catch (...) {
            markerFailure = std::current_exception();
            markerFailed = true;
        }
    });
    auto startedCount = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return started.size();
    };
    // The command lines must be read, or a full terminal blocks the service; without waiting
    // for the service to fall quiet, which would tie this process's steps to the service's.
    auto readUntil = [&](double AWhen) {
        for (double now = Now(); now < AWhen; now = Now()) {
            if (service) service->Output(0);
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(0.005, AWhen - now)));
        }
    };
    // Commit times are planned ahead, so they do not move with this process's own work.
    TryFinally(
        [&] {
            double next = Now();
            for (int id = 1; id <= ARows; ++id) {
                next += gapMs(random) / 1000.0;
                readUntil(next);
                const int archive = pick(random);
                {
                    std::lock_guard<std::mutex> guard(lock);
                    archiveOf[id] = archive;
                }
                writers[archive]->Run("INSERT INTO SARVONITELOG (ID, TIPOINVIO) VALUES (" + std::to_string(id) +
                                      ", 'ALBUM')");
                committed[id] = Now();  // read by this thread alone
            }
            for (int i = 0; i < 200 && startedCount() < static_cast<size_t>(ARows) && !markerFailed; ++i) {
                readUntil(Now() + 0.05);
            }
        },
        [&] {
            done = true;
            marker.join();
        });
    if (markerFailure) std::rethrow_exception(markerFailure);
    double passMs = 0;
    if (floor) {
        passMs = floor->Stop();
    } else {
        service->Type("\x1b");
        service->Wait();
    }

    std::vector<double> latencies;
    for (const auto& [id, at] : committed) {
        if (started.count(id)) latencies.push_back((started[id] - at) * 1000);
    }
    std::sort(latencies.begin(), latencies.end());
    if (latencies.empty()) return {0, 0, committed.size(), passMs};
    auto at = [&](double AFraction) {
        return latencies[std::min(latencies.size() - 1, static_cast<size_t>(AFraction * latencies.size()))];
    };
    return {at(0.5), at(0.99), committed.size() - latencies.size(), passMs};
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> positional;
    std::string serverConfiguration;
    std::vector<int> sizes = {1, 10, 100};
    bool embedded = true;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--server-conf=", 0) == 0) {
            // The server cases alone, with these lines in the server's firebird.conf.
            serverConfiguration = argument.substr(14) + "\n";
            embedded = false;
        } else if (argument.rfind("--archives=", 0) == 0) {
            sizes = {std::atoi(argument.c_str() + 11)};
        } else {
            positional.push_back(argument);
        }
    }
    if (positional.empty() || sizes.front() < 1) {
        std::fprintf(stderr,
                     "usage: sarvonite_pickup_bench <sarvonite binary> [rows] [--archives=N] [--server-conf=TEXT]\n");
        return 2;
    }
    const std::string binary = fs::absolute(positional[0]);
    const int rows = positional.size() > 1 ? std::atoi(positional[1].c_str()) : 200;
    // The tool that notes its start, built beside this program.
    const std::string tool = fs::read_symlink("/proc/self/exe").parent_path() / "sarvonite_pickup_tool";
    // Embedded, the service and this process share the archives' files.
    test::FirebirdConfiguration engine("ServerMode = SuperClassic\n");
    engine.Use();
    test::TempDir dir;
    test::CreateArchive(dir / "template.fdb");

    std::printf("\n%-45s %10s %10s %9s %12s %16s\n", "7. pickup latency, commit to tool start", "median ms", "p99 ms",
                "not seen", "floor pass", "goal ms");
    if (!serverConfiguration.empty()) std::printf("server configuration: %s", serverConfiguration.c_str());
    bool missed = false;
    auto print = [](const std::string& ALabel, const Figures& AFigures, const std::string& APass,
                    const std::string& AGoal) {
        std::printf("%-45s %10.1f %10.1f %9zu %12s %16s\n", ALabel.c_str(), AFigures.medianMs, AFigures.p99Ms,
                    AFigures.missing, APass.c_str(), AGoal.c_str());
    };
    for (bool served : {true, false}) {
        if (!served && !embedded) continue;
        for (int archives : sizes) {
            const std::string label = std::string(served ? "server, " : "embedded SuperClassic, ") +
                                      std::to_string(archives) + (archives == 1 ? " archive" : " archives");
            std::fprintf(stderr, "pickup latency: %s, %d rows...\n", label.c_str(), rows);
            const Figures figures =
                Measure(binary, tool, dir / "template.fdb", served, false, archives, rows, serverConfiguration);
            // The goals hold where the engine writes nothing at a poll; SuperClassic's two page
            // writes per poll are the engine's, shown for comparison.
            if (!served) {
                print(label, figures, "", "");
                continue;
            }
            std::fprintf(stderr, "pickup latency: %s, %d rows, the floor...\n", label.c_str(), rows);
            const Figures floor =
                Measure(binary, tool, dir / "template.fdb", served, true, archives, rows, serverConfiguration);
            const double medianGoal = MedianGoalMs + floor.passMs / 2, p99Goal = P99GoalMs + floor.passMs;
            const bool met = figures.missing == 0 && figures.medianMs <= medianGoal && figures.p99Ms <= p99Goal;
            missed = missed || !met;
            char pass[16], goal[40];
            std::snprintf(pass, sizeof pass, "%.1f", floor.passMs);
            std::snprintf(goal, sizeof goal, "%.0f/%.0f%s", medianGoal, p99Goal, met ? "" : " MISSED");
            print(label, figures, "", goal);
            print("  the floor, the same commits", floor, pass, "");
        }
    }
    std::printf("(%d rows per case, committed 50 to 250 ms apart into archives picked at random; floor pass: mean\n"
                " ms of the floor's passes while the same rows arrive, its tool runs included; goal: median at\n"
                " most %.0f ms plus half of it, p99 at most %.0f ms plus all of it)\n",
                rows, MedianGoalMs, P99GoalMs);
    return missed ? 1 : 0;
}
