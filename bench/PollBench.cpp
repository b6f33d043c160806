// What the service pays every 500 ms, each case measured in the same run as its floor,
// with their repetitions interleaved at random, and quoted as the ratio of the medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "PollFloor.h"
#include "database/IBXPrivate.h"
#include "platform/Process.h"
#include "publication/DariziziRodorFacade.h"
#include "publication/DariziziRodorThread.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/Firebird.h"
#include "support/ServiceFolder.h"
#include "support/Stdout.h"

using namespace sarvonite;
namespace fs = std::filesystem;

namespace {

const char* const Password = "bench";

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

// All fixtures live for the whole run, since the cases' repetitions interleave.
struct Fixtures {
    test::TempDir dir;
    std::string empty = dir / "empty.fdb";
    std::string indexed = dir / "indexed.fdb";
    std::string unindexed = dir / "unindexed.fdb";
    std::string pending = dir / "pending.fdb";  // the same 10 pending rows, nothing transferred
    std::unique_ptr<test::FirebirdServer> server;
    std::optional<test::ScopedEnv> serverPassword;  // for this process's clients of the server
    std::map<int, std::unique_ptr<test::ServiceFolder>> folders;
    std::map<int, std::unique_ptr<TDariziziRodorThread>> workers;
    std::map<int, std::unique_ptr<KeptArchives>> archives;

    Fixtures() {
        std::fprintf(stderr, "preparing the archives (1,000,000 rows take a while)...\n");
        test::CreateArchive(empty);
        test::CreateArchive(indexed,
                            "SET TERM ^;\n"
                            "EXECUTE BLOCK AS DECLARE I INTEGER = 0; BEGIN\n"
                            "  WHILE (I < 1000000) DO BEGIN\n"
                            "    INSERT INTO SARVONITELOG (ID, IDITEMPHOTO, DATAORAACQ, TIPOINVIO, IDALBUM, "
                            "DATAORATRANSF, IDPRISM)\n"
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
                            "SET TERM ;^\n");
        std::string tenPending;
        for (int i = 1; i <= 10; ++i) {
            tenPending += "INSERT INTO SARVONITELOG (ID, IDITEMPHOTO, DATAORAACQ, TIPOINVIO, IDALBUM) VALUES (" +
                          std::to_string(i) + ", " + std::to_string(i - 1) + ", CURRENT_TIMESTAMP, 'ALBUM', 1);\n";
        }
        test::CreateArchive(pending, tenPending);
        fs::copy_file(indexed, unindexed);
        test::ExecSql(unindexed, {"DROP INDEX IX_SARVONITELOG_PENDING"});

        test::CreateArchive(dir / "served.fdb");
        server = std::make_unique<test::FirebirdServer>(std::map<std::string, std::string>{{"archivio", dir / "served.fdb"}});
        serverPassword.emplace("ISC_PASSWORD", test::FirebirdServer::Password);

        for (int count : {1, 10, 100}) {
            auto folder = std::make_unique<test::ServiceFolder>();
            std::vector<test::ServiceFolder::User> users;
            for (int i = 1; i <= count; ++i) {
                std::string archive = folder->dir / ("a" + std::to_string(i) + ".fdb");
                fs::copy_file(empty, archive);
                users.push_back({i, "D" + std::to_string(i), "ATTIVO", archive});
            }
            folder->CreateUsers(users);
            folder->Tool();
            archives[count] = std::make_unique<KeptArchives>();
            auto worker = std::make_unique<TDariziziRodorThread>(folder->dir / "ParametriTolvane.ini", folder->dir.Path(),
                                                                 TPublicationEnv{.Archives = archives[count].get()});
            worker->Initialize();
            worker->LoadUsers();
            if (archives[count]->opened.size() != static_cast<size_t>(count)) throw std::runtime_error("roster incomplete");
            workers[count] = std::move(worker);
            folders[count] = std::move(folder);
        }
        fs::copy_file("/bin/true", dir / "DariziziRodor.exe");
    }
};

Fixtures& Shared() {
    static Fixtures fixtures;
    return fixtures;
}

// Each measured operation, made ready (connected, the query prepared, one call done), so
// that both measures see the steady state of a service that runs for months.
using Operation = std::function<void()>;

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
    auto floor = std::make_shared<bench::PollFloor>(ADatabaseName, "SYSDBA", test::FirebirdServer::Password);
    Operation poll = [floor, AExpected] {
        if (floor->Poll() != AExpected) throw std::runtime_error("unexpected rows");
    };
    poll();
    return poll;
}

std::string ServedName() { return Shared().server->Host() + ":archivio"; }

// Our poll of the served archive, reached through a "dati.ini" as a deployment would.
Operation ServedPoll() {
    static test::TempDir client;
    test::WriteFile(client / "dati.ini", "[CONFIG]\nNome Server=" + Shared().server->Host() + "\nAlias=archivio\n");
    return OursPoll(client / "archivio.fdb", 0);
}

Operation Pass(int ACount) {
    TDariziziRodorThread* worker = Shared().workers.at(ACount).get();
    Operation pass = [worker] { worker->RunPass(); };
    pass();
    return pass;
}

// The floor's pass: one floor poll of each of the same archives, one after another, over the
// worker's own connections (the same attachments, so the same page caches and lock tables).
Operation FloorPass(int ACount) {
    std::vector<std::shared_ptr<bench::PollFloor>> floors;
    for (TDariziziRodorConnection* connection : Shared().archives.at(ACount)->opened) {
        floors.push_back(std::make_shared<bench::PollFloor>(connection->Database().State().handle));
    }
    Operation pass = [floors] {
        for (const auto& floor : floors) {
            if (floor->Poll() != 0) throw std::runtime_error("unexpected rows");
        }
    };
    pass();
    return pass;
}

Operation OursRun() {
    auto facade = std::make_shared<TDariziziRodorFacade>(Shared().dir.Path());
    facade->SetUtente(7);
    facade->SetDitta("001");
    facade->SetId(42);
    return [facade] { facade->Execute(); };
}

Operation FloorRun() {
    const std::vector<std::string> words = {Shared().dir / "DariziziRodor.exe", "7", "001", "PUBBLICAFOTO", "42"};
    return [words] { bench::RunToolFloor(words); };
}

// A Google Benchmark body that repeats an operation made by AMake.
std::function<void(benchmark::State&)> Loop(std::function<Operation()> AMake) {
    return [AMake](benchmark::State& AState) {
        try {
            Operation operation = AMake();
            for (auto _ : AState) operation();
        } catch (const std::exception& e) {
            AState.SkipWithError(e.what());
        }
    };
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
                medians[run.run_name.str()] = run.GetAdjustedRealTime();
            }
        }
    }
    std::map<std::string, double> medians;
    bool failed = false;
};

struct Row {
    std::string label, ours, baseline;
    double factor;
    double goal;  // 0: reported only
    Operation oursBlock, baselineBlock;  // about 10 ms of each side
    int pairs = 101;
};

double Seconds(const std::function<void()>& ABlock) {
    auto start = std::chrono::steady_clock::now();
    ABlock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Median(std::vector<double> AValues) {
    std::sort(AValues.begin(), AValues.end());
    return AValues[AValues.size() / 2];
}

struct Paired {
    double ratio;        // the median of the pairs' ratios
    double oursSeconds;  // the median time of our blocks
};

// The median of the ratios of short blocks run back to back, the side that goes first
// alternating: what the machine's load does to one side of a pair it does to the other.
Paired PairedRatio(const Row& ARow) {
    std::vector<double> ratios, times;
    for (int i = 0; i < ARow.pairs; ++i) {
        double ours, baseline;
        if (i % 2 == 0) {
            ours = Seconds(ARow.oursBlock);
            baseline = Seconds(ARow.baselineBlock);
        } else {
            baseline = Seconds(ARow.baselineBlock);
            ours = Seconds(ARow.oursBlock);
        }
        ratios.push_back(ours / baseline);
        times.push_back(ours);
    }
    return {Median(ratios), Median(times)};
}

// A block of ACount calls of an operation.
Operation Times(int ACount, Operation AOperation) {
    return [ACount, AOperation] {
        for (int i = 0; i < ACount; ++i) AOperation();
    };
}

}  // namespace

// Options of ours, taken out before Google Benchmark reads the rest:
//   --firebird-conf=TEXT  the engine runs with a configuration folder whose firebird.conf is TEXT
//   --pass-goal           the pass's time is judged against its goal (else only reported)
int main(int argc, char** argv) {
    std::vector<char*> args;
    std::optional<std::string> firebirdConf;
    bool judgePass = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--firebird-conf=", 0) == 0) {
            firebirdConf = arg.substr(std::string("--firebird-conf=").size());
        } else if (arg == "--pass-goal") {
            judgePass = true;
        } else {
            args.push_back(argv[i]);
        }
    }
    // Before anything opens a database: the engine reads its configuration once. Static, made
    // before the fixtures, so that it goes after them, once their databases are closed.
    static std::optional<test::FirebirdConfiguration> engine;
    if (firebirdConf) {
        engine.emplace(*firebirdConf + "\n");
        engine->Use();
        std::printf("engine configuration: %s\n", firebirdConf->c_str());
    }
    std::string repetitions = "--benchmark_repetitions=15", interleave = "--benchmark_enable_random_interleaving=true",
                minTime = "--benchmark_min_time=0.2";
    args.insert(args.begin() + 1, {repetitions.data(), interleave.data(), minTime.data()});
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    Shared();

    auto add = [](const std::string& AName, std::function<void(benchmark::State&)> AFunction) {
        benchmark::RegisterBenchmark(AName.c_str(), AFunction)->Unit(benchmark::kMicrosecond);
    };
    Fixtures& f = Shared();
    add("poll/embedded/ours", Loop([&f] { return OursPoll(f.empty, 0); }));
    add("poll/embedded/floor", Loop([&f] { return FloorPoll(f.empty, 0); }));
    add("poll/loopback/ours", Loop(ServedPoll));
    add("poll/loopback/floor", Loop([] { return FloorPoll(ServedName(), 0); }));
    add("poll/1M-indexed/ours", Loop([&f] { return OursPoll(f.indexed, 10); }));
    add("poll/1M-indexed/floor", Loop([&f] { return FloorPoll(f.indexed, 10); }));
    add("poll/1M-unindexed/ours", Loop([&f] { return OursPoll(f.unindexed, 10); }));
    add("poll/10-pending/ours", Loop([&f] { return OursPoll(f.pending, 10); }));
    for (int archives : {1, 10, 100}) {
        add("pass/" + std::to_string(archives), Loop([archives] { return Pass(archives); }));
    }
    add("pass-floor/100", Loop([] { return FloorPass(100); }));
    add("run/ours", [](benchmark::State& s) {
        test::ScopedStdout quiet("/dev/null");  // the launcher prints its command lines
        Loop(OursRun)(s);
    });
    add("run/floor", Loop(FloorRun));

    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const std::string passVsFloor = "   pass over 100 archives, vs the floor's pass (same connections)";
    auto empty = OursPoll(f.empty, 0);
    const Row rows[] = {
        {"1. poll, empty archive, embedded", "poll/embedded/ours", "poll/embedded/floor", 1, 1.05,
         Times(50, empty), Times(50, FloorPoll(f.empty, 0))},
        {"2. poll, empty archive, loopback server", "poll/loopback/ours", "poll/loopback/floor", 1, 1.05,
         Times(20, ServedPoll()), Times(20, FloorPoll(ServedName(), 0))},
        // What the index is for: transferred rows cost nothing, against the same pending rows alone.
        {"3. poll, 1M transferred + 10 pending, indexed, vs 10 pending alone", "poll/1M-indexed/ours",
         "poll/10-pending/ours", 1, 1.1, Times(50, OursPoll(f.indexed, 10)), Times(50, OursPoll(f.pending, 10))},
        {"   the same vs an empty poll", "poll/1M-indexed/ours", "poll/embedded/ours", 1, 0,
         Times(50, OursPoll(f.indexed, 10)), Times(50, empty)},
        {"   the same against its floor", "poll/1M-indexed/ours", "poll/1M-indexed/floor", 1, 0,
         Times(50, OursPoll(f.indexed, 10)), Times(50, FloorPoll(f.indexed, 10))},
        {"   the same without the index, vs empty poll", "poll/1M-unindexed/ours", "poll/embedded/ours", 1, 0,
         nullptr, nullptr},
        {"4. pass over 1 archive, vs 1 poll", "pass/1", "poll/embedded/ours", 1, 0, Times(50, Pass(1)), Times(50, empty)},
        {"   pass over 10 archives, vs 10 passes over 1", "pass/10", "pass/1", 10, 0, Times(5, Pass(10)),
         Times(50, Pass(1))},
        {"   pass over 100 archives, vs 100 passes over 1", "pass/100", "pass/1", 100, 0, Pass(100),
         Times(100, Pass(1)), 41},
        {"   floor's pass over 100 archives, vs 100 floor polls", "pass-floor/100", "poll/embedded/floor", 100, 0,
         FloorPass(100), Times(100, FloorPoll(f.empty, 0)), 41},
        {passVsFloor, "pass/100", "pass-floor/100", 1, 0, Pass(100), FloorPass(100), 41},
        {"5. publisher run, vs posix_spawn + waitpid", "run/ours", "run/floor", 1, 1.1, Times(5, OursRun()),
         Times(5, FloorRun())},
    };
    std::printf("\n%-66s %11s %13s %8s %8s %6s\n", "case", "ours (us)", "baseline (us)", "medians", "paired",
                "goal");
    bool missed = reporter.failed;
    std::map<std::string, Paired> pairedBy;
    for (const Row& row : rows) {
        if (!reporter.medians.count(row.ours) || !reporter.medians.count(row.baseline)) continue;
        double ours = reporter.medians[row.ours];
        double baseline = reporter.medians[row.baseline] * row.factor;
        double ratio = ours / baseline;
        char paired[16] = "";
        if (row.oursBlock) {
            test::ScopedStdout quiet("/dev/null");
            pairedBy[row.label] = PairedRatio(row);
            ratio = pairedBy[row.label].ratio;
            std::snprintf(paired, sizeof paired, "%.3f", ratio);
        }
        char goal[16] = "";
        if (row.goal > 0) std::snprintf(goal, sizeof goal, "%.2f%s", row.goal, ratio <= row.goal ? "" : " MISSED");
        if (row.goal > 0 && ratio > row.goal) missed = true;
        std::printf("%-66s %11.1f %13.1f %8.3f %8s %6s\n", row.label.c_str(), ours, baseline, ours / baseline, paired,
                    goal);
    }
    std::printf("(medians: of 15 repetitions interleaved at random; paired: median ratio of back-to-back blocks)\n");

    // The pass's own time: the median of its repetitions and of its blocks in the pairs above.
    constexpr double PassGoalUs = 5000;
    if (reporter.medians.count("pass/100") && pairedBy.count(passVsFloor)) {
        const double median = reporter.medians["pass/100"];
        const double paired = pairedBy[passVsFloor].oursSeconds * 1e6;
        const bool met = median <= PassGoalUs && paired <= PassGoalUs;
        std::string goal = "reported";
        if (judgePass) {
            missed = missed || !met;
            goal = std::to_string(static_cast<int>(PassGoalUs)) + (met ? "" : " MISSED");
        }
        const std::string label =
            "4. pass over 100 idle archives, embedded, " + (firebirdConf ? *firebirdConf : "engine defaults");
        std::printf("\n%-66s %11s %13s %8s %13s\n", "time of a pass", "median (us)", "paired (us)", "per arch.",
                    "goal (us)");
        std::printf("%-66s %11.1f %13.1f %8.1f %13s\n", label.c_str(), median, paired, median / 100, goal.c_str());
    }
    benchmark::Shutdown();
    return missed ? 1 : 0;
}
