// What the service pays every 500 ms, each case measured in the same run as its floor: the
// medians of repetitions interleaved at random, and the ratio of short blocks run back to back
// in pairs. The worker's passes are its own, on its thread, timed there by its clock.
// Options of ours, taken out before Google Benchmark reads the rest:
//   --firebird-conf=TEXT  the engine runs with a configuration folder whose firebird.conf is TEXT
//   --pass-goal           the pass's time is judged against its goal (else only reported)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "BenchSupport.h"
#include "PassClock.h"
#include "PollFloor.h"
#include "database/IBXPrivate.h"
#include "publication/DariziziRodorFacade.h"
#include "publication/DariziziRodorConnection.h"
#include "publication/DariziziRodorThread.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/Firebird.h"
#include "support/Stdout.h"

using namespace sarvonite;
using namespace sarvonite::bench;
namespace fs = std::filesystem;

namespace {

// The worker's archives as the service opens them, kept at hand for the floor.
class KeptArchives : public TArchiveOpener {
public:
    std::unique_ptr<TArchive> Open(const std::string& AFileName) override {
        auto connection = std::make_unique<TDariziziRodorConnection>();
        connection->Connect(AFileName);
        opened.push_back(connection.get());
        return connection;
    }
    std::vector<TDariziziRodorConnection*> opened;
};

// A roster of empty archives and its worker, whose connections the floor's pass shares.
struct Polled {
    Polled(const std::string& ATemplate, int AArchives) : roster(ATemplate, AArchives), worker(roster, &archives) {}
    Roster roster;
    KeptArchives archives;
    ClockedWorker worker;
};

const char* const MillionRows =
    "SET TERM ^;\n"
    "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN\n"
    "  WHILE (I < 1000000) DO BEGIN\n"
    "    INSERT INTO SARVONITELOG (ID, IDITEMPHOTO, DATAORAACQ, TIPOINVIO, IDALBUM, DATAORATRANSF, IDPRISM)\n"
    "      VALUES (GEN_ID(IDSARVONITELOGCOUNTER, 1), :I, CURRENT_TIMESTAMP, "
    "IIF(MOD(:I, 10) = 0, 'SLAVE', 'ALBUM'), 1, CURRENT_TIMESTAMP, :I);\n"
    "    I = I + 1;\n"
    "  END\n"
    "  I = 0;\n"
    "  WHILE (I < 10) DO BEGIN\n"
    "    INSERT INTO SARVONITELOG (ID, IDITEMPHOTO, DATAORAACQ, TIPOINVIO, IDALBUM)\n"
    "      VALUES (GEN_ID(IDSARVONITELOGCOUNTER, 1), :I, CURRENT_TIMESTAMP, 'ALBUM', 1);\n"
    "    I = I + 1;\n"
    "  END\n"
    "END^\n"
    "SET TERM ;^\n";

// All fixtures live for the whole run, since the cases' repetitions interleave.
struct Fixtures {
    test::TempDir dir;
    ArchiveTemplate archive;  // copied, never opened
    std::string empty = dir / "empty.fdb";
    std::string indexed = dir / "indexed.fdb";
    std::string unindexed = dir / "unindexed.fdb";
    std::string pending = dir / "pending.fdb";  // the same 10 pending rows, nothing transferred
    std::unique_ptr<test::FirebirdServer> server;  // holds an empty archive as "archivio"
    std::optional<test::ScopedEnv> serverPassword;  // for this process's clients of the server
    std::map<int, std::unique_ptr<Polled>> polled;
    std::string tool = dir / "DariziziRodor.exe";  // does nothing

    Fixtures();
    std::string ServedName() const { return server->Host() + ":archivio"; }
};

Fixtures::Fixtures() {
    std::fprintf(stderr, "preparing the archives (1,000,000 rows take a while)...\n");
    fs::copy_file(archive.Path(), empty);
    test::CreateArchive(indexed, MillionRows);
    fs::copy_file(indexed, unindexed);
    test::ExecSql(unindexed, {"DROP INDEX IX_SARVONITELOG_PENDING"});
    std::string tenPending;
    for (int i = 1; i <= 10; ++i) {
        tenPending += "INSERT INTO SARVONITELOG (ID, IDITEMPHOTO, DATAORAACQ, TIPOINVIO, IDALBUM) VALUES (" +
                      std::to_string(i) + ", " + std::to_string(i - 1) + ", CURRENT_TIMESTAMP, 'ALBUM', 1);\n";
    }
    test::CreateArchive(pending, tenPending);
    fs::copy_file(archive.Path(), dir / "served.fdb");
    server = std::make_unique<test::FirebirdServer>(std::map<std::string, std::string>{{"archivio", dir / "served.fdb"}});
    serverPassword.emplace("ISC_PASSWORD", test::FirebirdServer::Password);
    for (int count : {1, 10, 100}) polled[count] = std::make_unique<Polled>(archive.Path(), count);
    fs::copy_file("/bin/true", tool);
}

using Operation = std::function<void()>;

// ACount runs of an operation; gives their seconds.
double Repeat(const Operation& AOperation, int ACount) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < ACount; ++i) AOperation();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each operation is made ready (connected, the query prepared, one call done), so that both
// measures see the steady state of a service that runs for months.
Operation OursPoll(const std::string& AFileName, size_t AExpected) {
    auto connection = std::make_shared<TDariziziRodorConnection>();
    connection->Connect(AFileName);
    Operation poll = [connection, AExpected] {
        TSarvoniteLogList logs;
        connection->LoadLogs(logs);
        if (logs.size() != AExpected) throw std::runtime_error("unexpected rows");
    };
    poll();
    return poll;
}

Operation FloorPoll(const std::string& ADatabaseName, int AExpected) {
    auto floor = std::make_shared<PollFloor>(ADatabaseName, "SYSDBA", test::FirebirdServer::Password);
    Operation poll = [floor, AExpected] {
        if (floor->Poll() != AExpected) throw std::runtime_error("unexpected rows");
    };
    poll();
    return poll;
}

// Our poll of the served archive, reached through a "dati.ini" as a deployment would.
Operation ServedPoll(const Fixtures& AFixtures) {
    static test::TempDir client;
    test::WriteFile(client / "dati.ini", DatiIni(AFixtures.server->Host(), "archivio"));
    return OursPoll(client / "archivio.fdb", 0);
}

// The floor's pass: one floor poll of each of the same archives, one after another, each over
// an attachment of its own in this process (the same engine, so the same page caches and lock
// tables as the worker's).
Operation FloorPass(Polled& APolled) {
    auto floors = std::make_shared<std::vector<std::unique_ptr<PollFloor>>>();
    for (TDariziziRodorConnection* connection : APolled.archives.opened) {
        floors->push_back(std::make_unique<PollFloor>(connection->DatabaseName(), DBUserName(), DBPassword()));
    }
    Operation pass = [floors] {
        for (const auto& floor : *floors) {
            if (floor->Poll() != 0) throw std::runtime_error("unexpected rows");
        }
    };
    APolled.worker.Run(pass);
    return pass;
}

Operation OursRun(const Fixtures& AFixtures) {
    auto facade = std::make_shared<TDariziziRodorFacade>(AFixtures.dir.Path());
    facade->SetUtente(7);
    facade->SetDitta("001");
    facade->SetId(42);
    return [facade] { facade->Execute(); };
}

Operation FloorRun(const Fixtures& AFixtures) {
    const std::vector<std::string> words = {AFixtures.tool, "7", "001", "PUBBLICAFOTO", "42"};
    return [words] { RunToolFloor(words); };
}

// A case: the worker's passes, or an operation made ready; the thread it runs on; and how many
// runs make one block of the pairs (a few ms). Each block is timed on the thread that runs it.
struct Case {
    Operation operation;              // one run; none for the worker's passes
    ClockedWorker* worker = nullptr;  // whose passes, or on whose thread the operation runs
    int runs = 1;
    bool quiet = false;  // the standard output sent away (the launcher prints its command lines)

    // ACount runs; an operation without a worker of its own runs on AHost's thread when given.
    double Time(int ACount, ClockedWorker* AHost = nullptr) const {
        std::optional<test::ScopedStdout> away;
        if (quiet) away.emplace("/dev/null");
        if (!operation) return worker->Passes(ACount);
        ClockedWorker* host = worker ? worker : AHost;
        if (!host) return Repeat(operation, ACount);
        return host->Run([&] { Repeat(operation, ACount); });
    }
};

// Every case, made once, in the order of registration.
class Cases {
public:
    explicit Cases(Fixtures& AFixtures);
    const std::vector<std::string>& Names() const { return FNames; }
    const Case& Get(const std::string& AName) const { return FCases.at(AName); }

private:
    void Add(const std::string& AName, const Case& ACase);

    std::vector<std::string> FNames;
    std::map<std::string, Case> FCases;
};

Cases::Cases(Fixtures& f) {
    Add("poll/embedded/ours", {OursPoll(f.empty, 0), nullptr, 50});
    Add("poll/embedded/floor", {FloorPoll(f.empty, 0), nullptr, 50});
    Add("poll/loopback/ours", {ServedPoll(f), nullptr, 20});
    Add("poll/loopback/floor", {FloorPoll(f.ServedName(), 0), nullptr, 20});
    Add("poll/1M-indexed/ours", {OursPoll(f.indexed, 10), nullptr, 50});
    Add("poll/1M-indexed/floor", {FloorPoll(f.indexed, 10), nullptr, 50});
    Add("poll/1M-unindexed/ours", {OursPoll(f.unindexed, 10), nullptr, 1});
    Add("poll/10-pending/ours", {OursPoll(f.pending, 10), nullptr, 50});
    // The worker's first pass is done when it starts.
    Add("pass/1", {nullptr, &f.polled[1]->worker, 50});
    Add("pass/10", {nullptr, &f.polled[10]->worker, 5});
    Add("pass/100", {nullptr, &f.polled[100]->worker, 1});
    Add("pass-floor/100", {FloorPass(*f.polled[100]), &f.polled[100]->worker, 1});
    Add("run/ours", {OursRun(f), nullptr, 5, true});
    Add("run/floor", {FloorRun(f), nullptr, 5});
}

void Cases::Add(const std::string& AName, const Case& ACase) {
    FNames.push_back(AName);
    FCases[AName] = ACase;
}

Cases& Shared() {
    static Fixtures fixtures;
    static Cases cases(fixtures);
    return cases;
}

// A Google Benchmark body: a case's blocks, each timed where it runs.
void Measure(benchmark::State& AState, const std::string& AName) {
    try {
        const Case& c = Shared().Get(AName);
        while (AState.KeepRunningBatch(c.runs)) AState.SetIterationTime(c.Time(c.runs));
    } catch (const std::exception& e) {
        AState.SkipWithError(e.what());
    }
}

class MedianReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& ARuns) override {
        for (const Run& run : ARuns) {
            if (run.error_occurred) {
                std::fprintf(stderr, "%s: %s\n", run.benchmark_name().c_str(), run.error_message.c_str());
                failed = true;
            }
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                // The case's name, without the "/manual_time" that Google Benchmark adds.
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
    }
    std::map<std::string, double> medians;
    bool failed = false;
};

// Google Benchmark's runs of the cases its options select (their names end in "/manual_time"):
// 15 repetitions of 0.2 s each, interleaved at random, unless the options say otherwise. False
// when no case was selected.
bool RunMedians(const Options& AOptions, MedianReporter& AReporter) {
    // Google Benchmark keeps the program's name.
    static std::vector<std::string> words = AOptions.Forwarded();
    words.insert(words.begin() + 1, {"--benchmark_repetitions=15", "--benchmark_enable_random_interleaving=true",
                                     "--benchmark_min_time=0.2"});
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    benchmark::Initialize(&argc, argv.data());
    for (const std::string& name : Shared().Names()) {
        benchmark::RegisterBenchmark(name.c_str(), [name](benchmark::State& s) { Measure(s, name); })
            ->Unit(benchmark::kMicrosecond)
            ->UseManualTime();
    }
    return benchmark::RunSpecifiedBenchmarks(&AReporter) > 0;
}

struct Row {
    std::string label, ours, baseline;
    int factor;   // runs of the baseline per run of ours
    double goal;  // 0: reported only
    bool paired = true;
    int pairs = 101;
};

const std::string PassVsFloor = "   pass over 100 archives, vs the floor's pass (same connections)";

const Row Rows[] = {
    {"1. poll, empty archive, embedded", "poll/embedded/ours", "poll/embedded/floor", 1, 1.05},
    {"2. poll, empty archive, loopback server", "poll/loopback/ours", "poll/loopback/floor", 1, 1.05},
    // What the index is for: transferred rows cost nothing, against the same pending rows alone.
    {"3. poll, 1M transferred + 10 pending, indexed, vs 10 pending alone", "poll/1M-indexed/ours",
     "poll/10-pending/ours", 1, 1.1},
    {"   the same vs an empty poll", "poll/1M-indexed/ours", "poll/embedded/ours", 1, 0},
    {"   the same against its floor", "poll/1M-indexed/ours", "poll/1M-indexed/floor", 1, 0},
    {"   the same without the index, vs empty poll", "poll/1M-unindexed/ours", "poll/embedded/ours", 1, 0, false},
    {"4. pass over 1 archive, vs 1 poll", "pass/1", "poll/embedded/ours", 1, 0},
    {"   pass over 10 archives, vs 10 passes over 1", "pass/10", "pass/1", 10, 0},
    {"   pass over 100 archives, vs 100 passes over 1", "pass/100", "pass/1", 100, 0, true, 41},
    {"   floor's pass over 100 archives, vs 100 floor polls", "pass-floor/100", "poll/embedded/floor", 100, 0, true, 41},
    {PassVsFloor, "pass/100", "pass-floor/100", 1, 0, true, 41},
    {"5. publisher run, vs posix_spawn + waitpid", "run/ours", "run/floor", 1, 1.1},
};

struct Paired {
    double ratio;        // the median of the pairs' ratios
    double oursSeconds;  // the median time of one run of ours in them
};

// The median of the ratios of short blocks run back to back, the side that goes first
// alternating: what the machine's load does to one side of a pair it does to the other. Both
// run on one thread where they can: a baseline without a worker of its own runs on the thread
// of ours.
Paired PairedRatio(const Row& ARow) {
    const Case& ours = Shared().Get(ARow.ours);
    const Case& baseline = Shared().Get(ARow.baseline);
    const int oursRuns = ours.runs, baselineRuns = ours.runs * ARow.factor;
    Samples ratios, times;
    for (int i = 0; i < ARow.pairs; ++i) {
        double oursSeconds, baselineSeconds;
        if (i % 2 == 0) {
            oursSeconds = ours.Time(oursRuns);
            baselineSeconds = baseline.Time(baselineRuns, ours.worker);
        } else {
            baselineSeconds = baseline.Time(baselineRuns, ours.worker);
            oursSeconds = ours.Time(oursRuns);
        }
        ratios.Add(oursSeconds / baselineSeconds);
        times.Add(oursSeconds / oursRuns);
    }
    return {ratios.Median(), times.Median()};
}

// The table of ratios, for the rows whose cases ran; gives the pairs of each row by its label.
std::map<std::string, Paired> PrintRatios(const MedianReporter& AReporter, Goals& AGoals) {
    std::printf("\n%-66s %11s %13s %8s %8s %6s\n", "case", "ours (us)", "baseline (us)", "medians", "paired", "goal");
    std::map<std::string, Paired> pairedBy;
    for (const Row& row : Rows) {
        if (!AReporter.medians.count(row.ours) || !AReporter.medians.count(row.baseline)) continue;
        const double ours = AReporter.medians.at(row.ours);
        const double baseline = AReporter.medians.at(row.baseline) * row.factor;
        double ratio = ours / baseline;
        std::string paired;
        if (row.paired) {
            pairedBy[row.label] = PairedRatio(row);
            ratio = pairedBy[row.label].ratio;
            paired = Format("%.3f", ratio);
        }
        const std::string goal = row.goal > 0 ? AGoals.Judge(Format("%.2f", row.goal), ratio <= row.goal) : "";
        std::printf("%-66s %11.1f %13.1f %8.3f %8s %6s\n", row.label.c_str(), ours, baseline, ours / baseline,
                    paired.c_str(), goal.c_str());
    }
    std::printf("(medians: of 15 repetitions interleaved at random; paired: median ratio of back-to-back blocks)\n");
    return pairedBy;
}

// The pass's own time: the median of its repetitions and of its blocks in the pairs.
void PrintPassTime(const MedianReporter& AReporter, const std::map<std::string, Paired>& APaired,
                   const std::string& AEngine, bool AJudged, Goals& AGoals) {
    constexpr double PassGoalUs = 5000;
    if (!AReporter.medians.count("pass/100") || !APaired.count(PassVsFloor)) return;
    const double median = AReporter.medians.at("pass/100");
    const double paired = APaired.at(PassVsFloor).oursSeconds * 1e6;
    const bool met = median <= PassGoalUs && paired <= PassGoalUs;
    const std::string goal = AJudged ? AGoals.Judge(Format("%.0f", PassGoalUs), met) : "reported";
    std::printf("\n%-66s %11s %13s %8s %13s\n", "time of a pass", "median (us)", "paired (us)", "per arch.",
                "goal (us)");
    std::printf("%-66s %11.1f %13.1f %8.1f %13s\n", ("4. pass over 100 idle archives, embedded, " + AEngine).c_str(),
                median, paired, median / 100, goal.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    return Main("sarvonite_bench [--firebird-conf=TEXT] [--pass-goal] [Google Benchmark's options]", [&] {
        const Options options(argc, argv, {"firebird-conf", "pass-goal"}, true);
        // Before anything opens a database: the engine reads its configuration once. Static, made
        // before the cases, so that it goes after them, once their databases are closed.
        static std::optional<test::FirebirdConfiguration> engine;
        if (options.Has("firebird-conf")) {
            engine.emplace(options.Text("firebird-conf") + "\n");
            engine->Use();
            std::printf("engine configuration: %s\n", options.Text("firebird-conf").c_str());
        }
        Shared();
        MedianReporter reporter;
        Goals goals;
        if (!RunMedians(options, reporter) || reporter.failed) goals.Miss();
        const auto paired = PrintRatios(reporter, goals);
        PrintPassTime(reporter, paired, options.Text("firebird-conf", "engine defaults"), options.Has("pass-goal"),
                      goals);
        benchmark::Shutdown();
        return goals.Status();
    });
}
