// How soon a pending row reaches the publisher tool: the real service on a pseudo-terminal
// with N archives, rows committed by this process at random moments into random archives,
// and the time from each commit to the tool's start. The tool (sarvonite_pickup_tool, built
// beside this program) only notes its start; this process then records the outcome in the
// row, as a real tool would. Two ways of sharing the archives with another process: through a
// Firebird server (Super mode, which writes nothing for a read-only poll), and embedded with
// every process's engine in SuperClassic mode (which writes two pages at every poll, so its
// passes wait on the disk). Through a server, the same commits are then picked up by the
// floor: the least a correct service does, run by this process.
// Usage: sarvonite_pickup_bench <sarvonite binary> [--rows=N] [--archives=N] [--server-conf=TEXT]
//   --rows=N            rows per case, 200 by default
//   --archives=N        one size of roster instead of 1, 10 and 100
//   --server-conf=TEXT  the server cases alone, with TEXT added to the server's firebird.conf
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "PollFloor.h"
#include "database/IBX.h"
#include "platform/Finally.h"
#include "support/Firebird.h"
#include "support/Pty.h"

using namespace sarvonite;
using namespace sarvonite::bench;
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
            FPolls.push_back(std::make_unique<PollFloor>(name, "SYSDBA", test::FirebirdServer::Password));
        }
        FThread = std::thread([this] { Run(); });
    }
    ~FloorService() { End(); }
    // Ends it after its pass; gives its mean pass in ms.
    double Stop() {
        End();
        if (FFailure) std::rethrow_exception(FFailure);
        return FPasses.Mean();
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
                        RunToolFloor({FTool, std::to_string(i + 1), "D" + std::to_string(i + 1),
                                             "PUBBLICAFOTO", std::to_string(id)});
                    }
                }
                FPasses.Add((Now() - start) * 1000);
                std::unique_lock<std::mutex> guard(FLock);
                if (FWake.wait_for(guard, std::chrono::milliseconds(500), [this] { return FStopping; })) return;
            }
        } catch (...) {
            FFailure = std::current_exception();
        }
    }
    std::string FTool;
    std::vector<std::unique_ptr<PollFloor>> FPolls;
    Samples FPasses;
    std::mutex FLock;
    std::condition_variable FWake;
    bool FStopping = false;
    std::exception_ptr FFailure;
    std::thread FThread;
};

// What every case of a run shares.
struct Setup {
    std::string binary;  // the service
    std::string tool;    // the tool that notes its start
    std::string archive;  // the template of the archives
    std::string serverConfiguration;
};

// One case: a roster, what picks the rows up (the service, or through a server the floor),
// this process's connections to the archives, and the moments of each row's commit and start.
class PickupCase {
public:
    PickupCase(const Setup& ASetup, bool AServed, bool AFloor, int AArchives);
    Figures Run(int ARows);

private:
    void MarkStarted();
    void CommitRows(int ARows);
    void AwaitStarts(int ARows);
    void ReadOutputUntil(double AWhen);
    double StopPickingUp();
    Figures Latencies(double APassMs) const;

    Roster FRoster;
    std::string FStarts;
    std::unique_ptr<Service> FService;
    std::unique_ptr<FloorService> FFloor;
    // One set commits the rows, the other records the outcomes.
    std::vector<std::unique_ptr<Writer>> FWriters, FMarkers;
    std::map<int, double> FCommitted;  // the committing thread's alone
    std::mutex FLock;                  // over FStarted and FArchiveOf, which the marker shares
    std::map<int, double> FStarted;
    std::map<int, int> FArchiveOf;
    std::atomic<bool> FDone{false}, FMarkerFailed{false};
    std::exception_ptr FMarkerFailure;
};

PickupCase::PickupCase(const Setup& ASetup, bool AServed, bool AFloor, int AArchives)
    : FRoster(ASetup.archive, AArchives, AServed ? Reach::Served : Reach::Embedded, ASetup.serverConfiguration),
      FStarts(FRoster.Folder() + "starts") {
    const std::string tool = FRoster.UseTool(ASetup.tool);
    if (AFloor) {
        FFloor = std::make_unique<FloorService>(FRoster.Names(), tool);
    } else {
        FService = std::make_unique<Service>(FRoster, ASetup.binary);
    }
    for (const auto& name : FRoster.Names()) {
        FWriters.push_back(std::make_unique<Writer>(name));
        FMarkers.push_back(std::make_unique<Writer>(name));
    }
}

Figures PickupCase::Run(int ARows) {
    // The outcomes are recorded on a thread of their own: were it done between the commits, the
    // commits would wait for it, and land just after the polls that found rows instead of at
    // random moments of the cycle.
    std::thread marker([this] { MarkStarted(); });
    TryFinally(
        [&] {
            CommitRows(ARows);
            AwaitStarts(ARows);
        },
        [&] {
            FDone = true;
            marker.join();
        });
    if (FMarkerFailure) std::rethrow_exception(FMarkerFailure);
    return Latencies(StopPickingUp());
}

// Records the outcome of each row whose run has started, as a real tool would.
void PickupCase::MarkStarted() {
    try {
        while (!FDone) {
            std::ifstream file(FStarts);
            int id;
            std::string when;
            while (file >> id >> when) {
                int archive;
                {
                    std::lock_guard<std::mutex> guard(FLock);
                    if (FStarted.count(id)) continue;
                    FStarted[id] = std::stod(when);
                    archive = FArchiveOf.at(id);
                }
                FMarkers[archive]->Run("UPDATE SARVONITELOG SET DATAORATRANSF = CURRENT_TIMESTAMP WHERE ID = " +
                                       std::to_string(id));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } catch (...) {
        FMarkerFailure = std::current_exception();
        FMarkerFailed = true;
    }
}

// The commit times are planned ahead, so that they do not move with this process's own work;
// the same plan in every case.
void PickupCase::CommitRows(int ARows) {
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> gapMs(50, 250);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(FWriters.size()) - 1);
    double next = Now();
    for (int id = 1; id <= ARows; ++id) {
        next += gapMs(random) / 1000.0;
        ReadOutputUntil(next);
        const int archive = pick(random);
        {
            std::lock_guard<std::mutex> guard(FLock);
            FArchiveOf[id] = archive;
        }
        FWriters[archive]->Run("INSERT INTO SARVONITELOG (ID, TIPOINVIO) VALUES (" + std::to_string(id) + ", 'ALBUM')");
        FCommitted[id] = Now();
    }
}

// Within 10 s of the last commit.
void PickupCase::AwaitStarts(int ARows) {
    auto startedCount = [&] {
        std::lock_guard<std::mutex> guard(FLock);
        return FStarted.size();
    };
    for (int i = 0; i < 200 && startedCount() < static_cast<size_t>(ARows) && !FMarkerFailed; ++i) {
        ReadOutputUntil(Now() + 0.05);
    }
}

// The command lines must be read, or a full terminal blocks the service; without waiting for
// the service to fall quiet, which would tie this process's steps to the service's.
void PickupCase::ReadOutputUntil(double AWhen) {
    for (double now = Now(); now < AWhen; now = Now()) {
        if (FService) FService->Terminal().Output(0);
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(0.005, AWhen - now)));
    }
}

// Gives the floor's mean pass, 0 for the service.
double PickupCase::StopPickingUp() {
    if (FFloor) return FFloor->Stop();
    FService->Stop();
    return 0;
}

Figures PickupCase::Latencies(double APassMs) const {
    Samples latencies;
    for (const auto& [id, at] : FCommitted) {
        const auto started = FStarted.find(id);
        if (started != FStarted.end()) latencies.Add((started->second - at) * 1000);
    }
    return {latencies.Median(), latencies.Percentile(0.99), FCommitted.size() - latencies.Count(), APassMs};
}

void Print(const std::string& ALabel, const Figures& AFigures, const std::string& APass, const std::string& AGoal) {
    std::printf("%-45s %10.1f %10.1f %9zu %12s %16s\n", ALabel.c_str(), AFigures.medianMs, AFigures.p99Ms,
                AFigures.missing, APass.c_str(), AGoal.c_str());
}

// A case through a server, then the floor picking up the same commits, which sets its goal.
void JudgeServed(const Setup& ASetup, const std::string& ALabel, int AArchives, int ARows, Goals& AGoals) {
    const Figures figures = PickupCase(ASetup, true, false, AArchives).Run(ARows);
    std::fprintf(stderr, "pickup latency: %s, %d rows, the floor...\n", ALabel.c_str(), ARows);
    const Figures floor = PickupCase(ASetup, true, true, AArchives).Run(ARows);
    const double medianGoal = MedianGoalMs + floor.passMs / 2, p99Goal = P99GoalMs + floor.passMs;
    const bool met = figures.missing == 0 && figures.medianMs <= medianGoal && figures.p99Ms <= p99Goal;
    Print(ALabel, figures, "", AGoals.Judge(Format("%.0f/%.0f", medianGoal, p99Goal), met));
    Print("  the floor, the same commits", floor, Format("%.1f", floor.passMs), "");
}

int Run(const Options& AOptions) {
    const std::string binary = fs::absolute(AOptions.Operand(0, "the sarvonite binary"));
    const int rows = AOptions.Integer("rows", 200);
    const std::vector<int> sizes =
        AOptions.Has("archives") ? std::vector<int>{AOptions.Integer("archives", 1)} : std::vector<int>{1, 10, 100};
    // Embedded, the service and this process share the archives' files.
    test::FirebirdConfiguration engine("ServerMode = SuperClassic\n");
    engine.Use();
    const ArchiveTemplate archive;
    const Setup setup{binary,
                      // Built beside this program.
                      fs::read_symlink("/proc/self/exe").parent_path() / "sarvonite_pickup_tool", archive.Path(),
                      AOptions.Has("server-conf") ? AOptions.Text("server-conf") + "\n" : ""};

    std::printf("\n%-45s %10s %10s %9s %12s %16s\n", "7. pickup latency, commit to tool start", "median ms", "p99 ms",
                "not seen", "floor pass", "goal ms");
    if (!setup.serverConfiguration.empty()) std::printf("server configuration: %s", setup.serverConfiguration.c_str());
    Goals goals;
    for (bool served : {true, false}) {
        // With a server's configuration, the server cases alone.
        if (!served && !setup.serverConfiguration.empty()) continue;
        for (int archives : sizes) {
            const std::string label = std::string(served ? "server, " : "embedded SuperClassic, ") +
                                      std::to_string(archives) + (archives == 1 ? " archive" : " archives");
            std::fprintf(stderr, "pickup latency: %s, %d rows...\n", label.c_str(), rows);
            // The goals hold where the engine writes nothing at a poll; SuperClassic's two page
            // writes per poll are the engine's, shown for comparison.
            if (served) {
                JudgeServed(setup, label, archives, rows, goals);
            } else {
                Print(label, PickupCase(setup, false, false, archives).Run(rows), "", "");
            }
        }
    }
    std::printf("(%d rows per case, committed 50 to 250 ms apart into archives picked at random; floor pass: mean\n"
                " ms of the floor's passes while the same rows arrive, its tool runs included; goal: median at\n"
                " most %.0f ms plus half of it, p99 at most %.0f ms plus all of it)\n",
                rows, MedianGoalMs, P99GoalMs);
    return goals.Status();
}

}  // namespace

int main(int argc, char** argv) {
    return Main("sarvonite_pickup_bench <sarvonite binary> [--rows=N] [--archives=N] [--server-conf=TEXT]",
                [&] { return Run(Options(argc, argv, {"rows", "archives", "server-conf"})); });
}
