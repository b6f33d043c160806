// Whether the archive's kept read transaction holds back the engine's garbage collection, on
// Firebird 3 and 4, embedded and through a server, in Super and SuperClassic. The service's own
// connection polls an archive while another attachment adds and marks 3,000 rows, its read
// transaction renewed every --lifetime seconds as the worker renews it (0: never, as before
// renewals existed). Reports the oldest snapshot's lag behind the next transaction, a poll's
// time before and after the rows were marked (and on a connection opened after them, the floor),
// the back versions left by 1,000 rows inserted and
// deleted once a sweep has run with the service attached, and the writes of an idle minute with
// the service's own lifetime. Firebird 4 runs where scripts/install-firebird4 unpacked it, as a
// server (this program's client library is Firebird 3's, whose embedded engine cannot open a
// Firebird 4 archive). Embedded cases run in a process of their own, one engine mode each.
// Usage: sarvonite_gc_bench [--lifetime=S] [--idle-seconds=S] [--case=TEXT]
#include <ibase.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "database/BremDBUtility.h"
#include "platform/Process.h"
#include "publication/DariziziRodorConnection.h"
#include "publication/DariziziRodorThread.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/Firebird.h"

using namespace sarvonite;
using namespace sarvonite::bench;
using Clock = std::chrono::steady_clock;

namespace {

struct Case {
    const char* label;
    test::Engine engine;
    bool served;
    const char* mode;  // ServerMode
};

const Case Cases[] = {
    {"Firebird 3, embedded, Super", test::Engine::Firebird3, false, "Super"},
    {"Firebird 3, embedded, SuperClassic", test::Engine::Firebird3, false, "SuperClassic"},
    {"Firebird 3, server, Super", test::Engine::Firebird3, true, "Super"},
    {"Firebird 3, server, SuperClassic", test::Engine::Firebird3, true, "SuperClassic"},
    {"Firebird 4, server, Super", test::Engine::Firebird4, true, "Super"},
    {"Firebird 4, server, SuperClassic", test::Engine::Firebird4, true, "SuperClassic"},
};

// The services API of the client this program links, on "service_mgr" of a server or embedded.
class Services {
public:
    explicit Services(const std::string& AHost) {
        const std::string name = AHost.empty() ? "service_mgr" : AHost + ":service_mgr";
        std::string spb = {isc_spb_version, isc_spb_current_version};
        Add(spb, isc_spb_user_name, "SYSDBA");
        Add(spb, isc_spb_password, test::FirebirdServer::Password);
        ISC_STATUS_ARRAY status;
        if (isc_service_attach(status, 0, name.c_str(), &FHandle, static_cast<unsigned short>(spb.size()), spb.data())) {
            throw std::runtime_error("service_mgr: " + Message(status));
        }
    }
    ~Services() {
        ISC_STATUS_ARRAY status;
        isc_service_detach(status, &FHandle);
    }
    // Runs an action and gives the lines it printed.
    std::string Run(const std::string& ARequest) {
        ISC_STATUS_ARRAY status;
        if (isc_service_start(status, &FHandle, nullptr, static_cast<unsigned short>(ARequest.size()), ARequest.data())) {
            throw std::runtime_error("service action: " + Message(status));
        }
        std::string text;
        const char ask[] = {isc_info_svc_line};
        for (;;) {
            char buffer[16384];
            if (isc_service_query(status, &FHandle, nullptr, 0, nullptr, sizeof ask, ask, sizeof buffer, buffer)) {
                throw std::runtime_error("service query: " + Message(status));
            }
            if (buffer[0] != isc_info_svc_line) break;
            const auto length = static_cast<unsigned short>(isc_vax_integer(buffer + 1, 2));
            if (length == 0) break;
            text.append(buffer + 3, length);
            text += '\n';
        }
        return text;
    }
    static void Add(std::string& ABlock, char ATag, const std::string& AText) {
        ABlock += ATag;
        ABlock += static_cast<char>(AText.size());
        ABlock += AText;
    }
    static void AddLong(std::string& ABlock, char ATag, int32_t AValue) {
        ABlock += ATag;
        for (int i = 0; i < 4; ++i) ABlock += static_cast<char>((AValue >> (8 * i)) & 0xff);
    }
    static void AddString2(std::string& ABlock, char ATag, const std::string& AText) {
        ABlock += ATag;
        ABlock += static_cast<char>(AText.size() & 0xff);
        ABlock += static_cast<char>(AText.size() >> 8);
        ABlock += AText;
    }

private:
    static std::string Message(const ISC_STATUS* AStatus) {
        std::string text;
        char line[512];
        const ISC_STATUS* vector = AStatus;
        while (fb_interpret(line, sizeof line, &vector) > 0) text += std::string(line) + " ";
        return text;
    }
    isc_svc_handle FHandle = 0;
};

// One case's archive, its writer's attachment and its service's connection.
class Bench {
public:
    Bench(const Case& ACase, std::chrono::seconds ALifetime) : FLifetime(ALifetime) {
        const std::string conf = std::string("ServerMode = ") + ACase.mode + "\n";
        if (ACase.served) {
            FServer = std::make_unique<test::FirebirdServer>(std::map<std::string, std::string>{{"archivio", FDir / "a.fdb"}},
                                                             conf, ACase.engine);
            FServer->CreateArchive(FDir / "a.fdb");
            test::WriteFile(FFolder / "dati.ini", DatiIni(FServer->Host(), "archivio"));
            FName = FServer->Remote(FDir / "a.fdb");
            FFileName = FFolder / "a.fdb";
        } else {
            // This process's engine, for good: one mode a process.
            FConfiguration = std::make_unique<test::FirebirdConfiguration>(conf);
            FConfiguration->Use();
            test::CreateArchive(FDir / "a.fdb");
            FName = FFileName = FDir / "a.fdb";
        }
        FWriter.SetDatabaseName(FName);
        FWriter.Params() = {"user_name=SYSDBA", "password=" + std::string(test::FirebirdServer::Password)};
        FWriter.Open();
        FConnection.Connect(FFileName);
        Poll();
    }

    // Statements of the writer's attachment, in one transaction.
    void Write(const std::vector<std::string>& AStatements) {
        auto transaction = NewTransaction(FWriter, {"concurrency", "nowait"});
        for (const auto& text : AStatements) {
            TIBSQL statement;
            statement.SetDatabase(&FWriter);
            statement.SetTransaction(transaction.get());
            statement.SetSQL({text});
            statement.ExecQuery();
        }
        transaction->Commit();
    }
    // MON$NEXT_TRANSACTION - MON$OLDEST_SNAPSHOT, seen by the writer.
    int32_t Lag() {
        int32_t lag = 0;
        RunReadQuery(FWriter, {"SELECT MON$NEXT_TRANSACTION - MON$OLDEST_SNAPSHOT FROM MON$DATABASE"}, [](TIBSQL&) {},
                     [&](TIBSQL& AQuery) { lag = AQuery.Fields(0).AsInteger(); });
        return lag;
    }
    // A poll, renewed first as the worker does once the lifetime has passed; its time in ms.
    double Poll() {
        const auto start = Clock::now();
        if (FLifetime.count() > 0 && start - FRenewed >= FLifetime) {
            FConnection.Renew();
            FRenewed = start;
            ++FRenewals;
        }
        TSarvoniteLogList logs;
        FConnection.LoadLogs(logs);
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    // ACount polls of the service's connection, each followed by one of a connection opened
    // now, which no old transaction holds: their medians, in ms, under the same conditions.
    std::pair<double, double> MedianPolls(int ACount) {
        TDariziziRodorConnection fresh;
        fresh.Connect(FFileName);
        Samples ours, floor;
        for (int i = 0; i < ACount; ++i) {
            ours.Add(Poll());
            const auto start = Clock::now();
            TSarvoniteLogList logs;
            fresh.LoadLogs(logs);
            floor.Add(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        return {ours.Median(), floor.Median()};
    }
    double MedianPoll(int ACount) {
        Samples times;
        for (int i = 0; i < ACount; ++i) times.Add(Poll());
        return times.Median();
    }
    // Polls every APeriod for ASeconds.
    void PollFor(double ASeconds, std::chrono::milliseconds APeriod = std::chrono::milliseconds(20)) {
        const auto end = Clock::now() + std::chrono::duration<double>(ASeconds);
        while (Clock::now() < end) {
            Poll();
            std::this_thread::sleep_for(APeriod);
        }
    }
    // The archive's back versions once a sweep has run, the service attached.
    long BackVersionsAfterSweep() {
        const std::string host = FServer ? FServer->Host() : "";
        const std::string path = FServer ? test::FirebirdServer::ServerPath(FDir / "a.fdb") : FDir / "a.fdb";
        Services services(host);
        std::string sweep = {isc_action_svc_repair};
        Services::AddString2(sweep, isc_spb_dbname, path);
        Services::AddLong(sweep, isc_spb_options, isc_spb_rpr_sweep_db);
        services.Run(sweep);
        std::string stats = {isc_action_svc_db_stats};
        Services::AddString2(stats, isc_spb_dbname, path);
        Services::AddLong(stats, isc_spb_options, isc_spb_sts_record_versions | isc_spb_sts_data_pages);
        Services::AddString2(stats, isc_spb_sts_table, "SARVONITELOG");
        const std::string text = services.Run(stats);
        // The table's section: "SARVONITELOG (128)" ... "total versions: N".
        const size_t table = text.find("SARVONITELOG (");
        std::smatch found;
        const std::string rest = table == std::string::npos ? "" : text.substr(table);
        if (!std::regex_search(rest, found, std::regex("total versions: ([0-9]+)"))) {
            throw std::runtime_error("no versions in the statistics:\n" + text);
        }
        return std::stol(found[1]);
    }
    // Write system calls of the engine's process (the server's, or this one's) in ASeconds,
    // the service polling every 500 ms meanwhile.
    long long IdleWrites(double ASeconds) {
        const pid_t pid = FServer ? FServer->Pid() : getpid();
        const long long before = WriteCalls(pid);
        PollFor(ASeconds, std::chrono::milliseconds(500));
        return WriteCalls(pid) - before;
    }
    void SetLifetime(std::chrono::seconds AValue) { FLifetime = AValue; }
    int Renewals() const { return FRenewals; }

private:
    std::chrono::seconds FLifetime;
    // The service's connection finds the password where the service does.
    test::ScopedEnv FPassword{"ISC_PASSWORD", test::FirebirdServer::Password};
    Clock::time_point FRenewed = Clock::now();
    int FRenewals = 0;
    test::TempDir FDir, FFolder;
    std::unique_ptr<test::FirebirdConfiguration> FConfiguration;
    std::unique_ptr<test::FirebirdServer> FServer;
    std::string FName, FFileName;
    TIBDatabase FWriter;
    TDariziziRodorConnection FConnection;
};

struct Figures {
    int32_t maxLag = 0, endLag = 0;
    double pollBefore = 0, pollAfter = 0, pollFresh = 0;
    long backVersions = -1;
    long long idleWrites = -1;
    int idleRenewals = 0;
};

Figures Measure(const Case& ACase, std::chrono::seconds ALifetime, double AIdleSeconds) {
    Figures figures;
    Bench bench(ACase, ALifetime);
    figures.pollBefore = bench.MedianPoll(200);
    // 3,000 rows added and marked, ten a transaction, the service polling beside.
    std::atomic<bool> writing{true};
    std::thread poller([&] {
        while (writing) {
            bench.Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    for (int batch = 0; batch < 300; ++batch) {
        std::vector<std::string> add, mark;
        for (int i = 0; i < 10; ++i) {
            const std::string id = std::to_string(1000 + batch * 10 + i);
            add.push_back("INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (" + id + ", 'ALBUM')");
            mark.push_back("UPDATE SARVONITELOG SET DATAORATRANSF = CURRENT_TIMESTAMP WHERE ID = " + id);
        }
        bench.Write(add);
        bench.Write(mark);
        if (batch % 30 == 29) figures.maxLag = std::max(figures.maxLag, bench.Lag());
    }
    writing = false;
    poller.join();
    // A lifetime later, the poll is what it costs from now on.
    bench.PollFor(static_cast<double>(ALifetime.count()) + 0.5);
    figures.endLag = bench.Lag();
    std::tie(figures.pollAfter, figures.pollFresh) = bench.MedianPolls(200);
    // 1,000 rows of another kind inserted and deleted, then a lifetime of polls and a sweep.
    std::vector<std::string> add;
    for (int i = 0; i < 1000; ++i) {
        add.push_back("INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (" + std::to_string(10000 + i) + ", 'SLAVE')");
    }
    bench.Write(add);
    bench.Write({"DELETE FROM SARVONITELOG WHERE TIPOINVIO = 'SLAVE'"});
    bench.PollFor(static_cast<double>(ALifetime.count()) + 0.5);
    figures.backVersions = bench.BackVersionsAfterSweep();
    if (AIdleSeconds > 0) {
        // The service's own lifetime over an idle window.
        bench.SetLifetime(ALifetime.count() > 0 ? TDariziziRodorThread::DefaultTransactionLifetime : ALifetime);
        bench.PollFor(0.6);
        const int renewals = bench.Renewals();
        figures.idleWrites = bench.IdleWrites(AIdleSeconds);
        figures.idleRenewals = bench.Renewals() - renewals;
    }
    return figures;
}

void Print(const Case& ACase, const Figures& AFigures, double AIdleSeconds, Goals& AGoals) {
    // Marked rows cost any poll something (their index entries): the floor is a connection
    // opened after them.
    const double ratio = AFigures.pollAfter / AFigures.pollFresh;
    std::printf("%-36s %8d %8d %8.3f %8.3f %8.3f %6.2f %-12s %8ld %-7s", ACase.label, AFigures.maxLag, AFigures.endLag,
                AFigures.pollBefore, AFigures.pollAfter, AFigures.pollFresh, ratio, AGoals.Judge("<= 1.5", ratio <= 1.5).c_str(),
                AFigures.backVersions, AGoals.Judge("0", AFigures.backVersions == 0).c_str());
    if (AFigures.idleWrites >= 0) {
        const double perMinute = static_cast<double>(AFigures.idleWrites) * 60.0 / AIdleSeconds;
        // Each renewal may write the engine's header and transaction pages; nothing else may.
        const bool met = AFigures.idleWrites <= 4LL * AFigures.idleRenewals;
        std::printf(" %8.1f %8d %s", perMinute, AFigures.idleRenewals,
                    AGoals.Judge("<= 4 a renewal", met).c_str());
    }
    std::printf("\n");
    std::fflush(stdout);
}

// The figures as one line, for a case measured in a child process.
std::string Encode(const Figures& AFigures) {
    std::ostringstream text;
    text << AFigures.maxLag << ' ' << AFigures.endLag << ' ' << AFigures.pollBefore << ' ' << AFigures.pollAfter << ' '
         << AFigures.pollFresh << ' ' << AFigures.backVersions << ' ' << AFigures.idleWrites << ' ' << AFigures.idleRenewals;
    return text.str();
}

Figures Decode(const std::string& AText) {
    Figures figures;
    std::istringstream text(AText);
    if (!(text >> figures.maxLag >> figures.endLag >> figures.pollBefore >> figures.pollAfter >> figures.pollFresh >> figures.backVersions >>
          figures.idleWrites >> figures.idleRenewals)) {
        throw std::runtime_error("the case's process gave no figures: " + AText);
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    return Main("sarvonite_gc_bench [--lifetime=S] [--idle-seconds=S] [--case=TEXT]", [&] {
        const Options options(argc, argv, {"lifetime", "idle-seconds", "case", "child"});
        const std::chrono::seconds lifetime(options.Integer("lifetime", 2, 0));
        const double idle = options.Integer("idle-seconds", 60, 0);
        if (options.Has("child")) {
            // One embedded case, its figures on the last line.
            const int index = options.Integer("child", 0, 0);
            std::printf("%s\n", Encode(Measure(Cases[index], lifetime, idle)).c_str());
            return 0;
        }
        std::printf("Read transaction renewed every %lld s (0: never); idle writes over %.0f s with the service's %lld s\n",
                    static_cast<long long>(lifetime.count()), idle,
                    static_cast<long long>(lifetime.count() > 0 ? TDariziziRodorThread::DefaultTransactionLifetime.count() : 0));
        std::printf("%-36s %8s %8s %8s %8s %8s %6s %-12s %8s %-7s %8s %8s\n", "case", "max lag", "end lag", "poll ms",
                    "after", "fresh", "ratio", "goal", "versions", "goal", "writes/m", "renewals");
        Goals goals;
        for (size_t index = 0; index < std::size(Cases); ++index) {
            const Case& c = Cases[index];
            if (!options.Text("case").empty() && std::string(c.label).find(options.Text("case")) == std::string::npos) {
                continue;
            }
            if (c.engine == test::Engine::Firebird4 && test::Firebird4Tree().empty()) {
                std::printf("%-36s not measured: no Firebird 4 unpacked (scripts/install-firebird4)\n", c.label);
                continue;
            }
            try {
                Figures figures;
                if (c.served) {
                    figures = Measure(c, lifetime, idle);
                } else {
                    const std::string command = QuoteArgument(argv[0]) + " --child=" + std::to_string(index) +
                                                " --lifetime=" + std::to_string(lifetime.count()) +
                                                " --idle-seconds=" + std::to_string(static_cast<int>(idle));
                    std::string output;
                    if (FILE* pipe = popen(command.c_str(), "r")) {
                        char buffer[512];
                        while (fgets(buffer, sizeof buffer, pipe)) output = buffer;
                        if (pclose(pipe) != 0) throw std::runtime_error("the case's process failed");
                    }
                    figures = Decode(output);
                }
                Print(c, figures, idle, goals);
            } catch (const std::exception& e) {
                std::printf("%-36s failed: %s\n", c.label, e.what());
                goals.Miss();
            }
        }
        return goals.Status();
    });
}
