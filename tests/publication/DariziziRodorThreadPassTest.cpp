// How the worker's passes go: when it looks at its terminate request, that its reads never
// commit, and that a failing archive stops only itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "database/BremDBUtility.h"
#include "publication/DariziziRodorThread.h"
#include "support/Files.h"
#include "support/Firebird.h"
#include "support/ServiceFolder.h"
#include "support/Stdout.h"

namespace sarvonite {
namespace {

using Lines = std::vector<std::string>;
using test::WaitUntil;

double Now() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

std::unique_ptr<TDariziziRodorThread> Prepared(const test::ServiceFolder& AFolder) {
    auto thread = std::make_unique<TDariziziRodorThread>(AFolder.dir / "ParametriTolvane.ini", AFolder.dir.Path());
    thread->Initialize();
    thread->LoadUsers();
    return thread;
}

// An archive whose pending-rows read waits, once it has begun, until the test opens the gate:
// its transfer log is a view over a procedure that spins on a generator.
std::string HeldArchive(const test::ServiceFolder& AFolder, const std::vector<int32_t>& APending) {
    const char* const columns[] = {"ID INTEGER",     "IDITEMPHOTO INTEGER", "DATAORAACQ TIMESTAMP",
                                   "TIPOINVIO VARCHAR(10)", "IDALBUM INTEGER", "CERTIFICATOSLAVE VARCHAR(4000)",
                                   "DATAORATRANSF TIMESTAMP", "NOTE BLOB SUB_TYPE TEXT", "IDPRISM INTEGER"};
    std::string declared, names, targets;
    for (const char* column : columns) {
        const std::string name = std::string(column).substr(0, std::string(column).find(' '));
        declared += (declared.empty() ? "" : ", ") + std::string(column);
        names += (names.empty() ? "" : ", ") + name;
        targets += (targets.empty() ? ":" : ", :") + name;
    }
    std::string sql = "CREATE TABLE LOGDATA (" + declared + ");\nCREATE GENERATOR GATE;\nCREATE GENERATOR STARTED;\n"
                      "SET TERM ^;\nCREATE PROCEDURE HELD RETURNS (" + declared + ") AS\n"
                      "DECLARE N BIGINT;\nBEGIN\n  N = GEN_ID(STARTED, 1);\n"
                      "  WHILE (GEN_ID(GATE, 0) = 0) DO N = N + 0;\n"
                      "  FOR SELECT " + names + " FROM LOGDATA INTO " + targets + " DO SUSPEND;\nEND^\n"
                      "SET TERM ;^\nCREATE VIEW SARVONITELOG AS SELECT * FROM HELD;\n";
    for (int32_t id : APending) {
        sql += "INSERT INTO LOGDATA (ID, TIPOINVIO) VALUES (" + std::to_string(id) + ", 'ALBUM');\n";
    }
    std::filesystem::create_directory(AFolder.dir / "held");
    const std::string path = AFolder.dir / "held/archivio.fdb";
    test::CreateDatabase(path, {}, sql);
    return path;
}

// Opens the gate of a held archive when it goes, so that a failed assertion leaves no read
// waiting for ever.
struct Gate {
    std::string archive;
    void Open() const {
        TIBDatabase database;
        ConnectDatabaseFile(database, archive);
        GetGeneratorValue("GATE", database, 1);
    }
    int32_t Started() const {
        TIBDatabase database;
        ConnectDatabaseFile(database, archive);
        return GetGeneratorValue("STARTED", database, 0);
    }
    ~Gate() {
        try {
            Open();
        } catch (const std::exception&) {
            // Already open, or the test failed before the archive existed.
        }
    }
};

TEST(TDariziziRodorThreadPass, ATerminateRequestDuringThePauseLetsItRunToItsEndAndNoPassFollows) {
    test::ServiceFolder folder;
    const test::TempDir& dir = folder.dir;
    const std::string a = folder.Archive("a", {1});
    folder.CreateUsers({{1, "A1", "ATTIVO", a}});
    // Leaves the row pending, so that every pass would run the tool again.
    folder.Tool(test::ToolAction{.ended = dir / "ended", .exitCode = 1});
    double terminated = 0, ended = 0;
    test::CaptureStdout([&] {
        auto thread = Prepared(folder);
        thread->Start();
        ASSERT_TRUE(WaitUntil([&] { return !test::ReadFile(dir / "ended").empty(); }));
        // Well inside the pause that follows the pass.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        terminated = Now();
        thread->Terminate();
        thread->WaitFor();
        ended = Now();
    });
    EXPECT_EQ(folder.Runs(), Lines{"1|A1|PUBBLICAFOTO|1"});
    // The tool's last act is that write, so the file's time is when the run ended.
    const double runEnded = test::LastWritten(dir / "ended");
    EXPECT_LT(terminated, runEnded + 0.5);
    // The pause began after the run ended and lasts 500 ms.
    EXPECT_GE(ended - runEnded, 0.49);
}

TEST(TDariziziRodorThreadPass, ATerminateRequestDuringAReadPublishesOnlyTheFirstRowFoundAndReadsNoFurtherArchive) {
    struct Case {
        std::vector<int32_t> held;
        Lines runs;
    } cases[] = {{{2, 1}, {"1|A1|PUBBLICAFOTO|1"}}, {{}, {}}};
    for (const Case& c : cases) {
        test::ServiceFolder folder;
        const std::string held = HeldArchive(folder, c.held);
        Gate gate{held};
        const std::string other = folder.Archive("other", {3});
        folder.CreateUsers({{1, "A1", "ATTIVO", held}, {2, "B1", "ATTIVO", other}});
        folder.Tool();
        test::CaptureStdout([&] {
            auto thread = Prepared(folder);
            thread->Start();
            ASSERT_TRUE(WaitUntil([&] { return gate.Started() > 0; }));
            thread->Terminate();
            gate.Open();
            thread->WaitFor();
        });
        EXPECT_EQ(folder.Runs(), c.runs) << c.held.size();
    }
}

TEST(TDariziziRodorThreadPass, ReadsNeverCommit) {
    test::ServiceFolder folder;
    // Every commit fails once the databases are made.
    const std::string noCommit =
        "SELECT RDB$SET_CONTEXT('USER_SESSION', 'SETUP', '1') FROM RDB$DATABASE;\n"
        "CREATE EXCEPTION NO_COMMIT 'reads never commit';\n"
        "SET TERM ^;\n"
        "CREATE TRIGGER NO_COMMIT ON TRANSACTION COMMIT AS BEGIN\n"
        "  IF (RDB$GET_CONTEXT('USER_SESSION', 'SETUP') IS NULL) THEN EXCEPTION NO_COMMIT;\n"
        "END^\n"
        "SET TERM ;^\n";
    const std::string a = folder.Archive("a", {1}, noCommit);
    folder.CreateUsers({{1, "A1", "ATTIVO", a}}, noCommit);
    folder.Tool();
    test::CaptureStdout([&] {
        auto thread = Prepared(folder);
        ASSERT_EQ(thread->Users().size(), 1u);
        thread->Start();
        // The row stays pending: a second run means a second poll worked.
        EXPECT_TRUE(WaitUntil([&] { return folder.Runs().size() >= 2; }));
        thread->Terminate();
        thread->WaitFor();
    });
    EXPECT_EQ(folder.Runs().at(1), "1|A1|PUBBLICAFOTO|1");
}

TEST(TDariziziRodorThreadPass, AnArchiveThatCannotBeReadIsSkippedAndSaidOnceWhileTheOthersPublish) {
    test::ServiceFolder folder;
    // A value that is no number where the record wants one.
    const std::string bad = folder.Archive("bad", {},
                                           "ALTER TABLE SARVONITELOG ALTER IDITEMPHOTO TYPE VARCHAR(20);\n"
                                           "INSERT INTO SARVONITELOG(ID, IDITEMPHOTO, TIPOINVIO) "
                                           "VALUES (2, 'photo-7', 'ALBUM');\n");
    // A row number beyond 32 bits, which cut would name row 2.
    std::filesystem::create_directory(folder.dir / "wide");
    const std::string wide = folder.dir / "wide/archivio.fdb";
    std::string ddl = test::ReadFile(test::SourceFile("db/archive.sql"));
    ddl.replace(ddl.find("ID                INTEGER"), 25, "ID                BIGINT  ");
    test::CreateDatabase(wide, {}, ddl + "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (4294967298, 'ALBUM');\n");
    const std::string good = folder.Archive("good", {1});
    folder.CreateUsers({{1, "A1", "ATTIVO", bad}, {3, "W3", "ATTIVO", wide}, {2, "B1", "ATTIVO", good}});
    folder.Tool();
    const std::string out = test::CaptureStdout([&] {
        auto thread = Prepared(folder);
        thread->Start();
        EXPECT_TRUE(WaitUntil([&] { return folder.Runs().size() >= 3; }));
        test::ExecSql(bad, {"UPDATE SARVONITELOG SET IDITEMPHOTO = '7' WHERE ID = 2"});
        EXPECT_TRUE(WaitUntil([&] {
            const Lines runs = folder.Runs();
            return std::find(runs.begin(), runs.end(), "1|A1|PUBBLICAFOTO|2") != runs.end();
        }));
        thread->Terminate();
        thread->WaitFor();
    });
    const Lines runs = folder.Runs();
    ASSERT_GE(runs.size(), 4u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(runs[i], "2|B1|PUBBLICAFOTO|1") << i;
    const std::string failing =
        "Archivio " + bad + " non raggiungibile: EIBError: 'photo-7' is not a valid integer value\r\n";
    const std::string again = "Archivio " + bad + " di nuovo raggiungibile\r\n";
    EXPECT_EQ(out.find(failing), out.rfind(failing)) << out;
    EXPECT_LT(out.find(failing), out.find(again)) << out;
    EXPECT_EQ(out.find(again), out.rfind(again)) << out;
    EXPECT_LT(out.find(again), out.find(" 1 A1 PUBBLICAFOTO 2\r\n")) << out;
    const std::string refused =
        "Archivio " + wide + " non raggiungibile: EIBError: Field \"ID\" holds 4294967298, beyond a 32-bit integer\r\n";
    EXPECT_EQ(out.find(refused), out.rfind(refused)) << out;
    EXPECT_NE(out.find(refused), std::string::npos) << out;
    for (const std::string& run : runs) EXPECT_EQ(run.find("W3"), std::string::npos) << run;
}

}  // namespace
}  // namespace sarvonite
