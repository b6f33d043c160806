/*
 * Runs TDariziziRodorThread against Firebird databases made for each test, from the loading of the
 * users to the runs of the publishing tool. A test creates the archives first, since their paths
 * go into the user rows, then the user table and the tool, and only then prepares the worker.
 * Tests that call world.Run step the worker by the fake clock and read the runs from the journal.
 * Those that pass Real() start a tool process and follow it through Runs() and files in the test
 * folder, waiting with WaitUntil.
 */
#include "publication/DariziziRodorThread.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "database/BremDBUtility.h"
#include "platform/Files.h"
#include "publication/Workspace.h"
#include "support/Environment.h"
#include "support/ExceptionMatchers.h"
#include "support/Files.h"
#include "support/Firebird.h"
#include "support/ServiceFolder.h"
#include "support/Stdout.h"

namespace sarvonite {
namespace {

using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::Throws;
using ::testing::ThrowsMessage;
using test::ReadLines;
using test::TempDir;
using test::WaitUntil;
using Lines = std::vector<std::string>;

// The nine values become users 1 to 9, and only the first four may load. A space before or after
// the word disables a user just as NO, an empty value or NULL does, so the comparison ignores
// letter case but does not trim.
TEST_F(Workspace, TheEnablingValueIsAttivoInAnyLetterCaseAndNothingElse) {
    const std::string archive = Archive("a");
    const std::pair<std::optional<std::string>, bool> values[] = {
        {"ATTIVO", true}, {"attivo", true},   {"Attivo", true}, {"aTTIVo", true},
        {"ATTIVO ", false}, {" ATTIVO", false}, {"NO", false},   {"", false}, {std::nullopt, false}};
    std::vector<User> users;
    std::vector<int32_t> expected;
    int32_t code = 0;
    for (const auto& [value, enabled] : values) {
        // Braces are evaluated left to right, so the name already sees the raised code: the first
        // user is 1 and D1. The push into expected below relies on the same value.
        users.push_back({++code, "D" + std::to_string(code), value, archive});
        if (enabled) expected.push_back(code);
    }
    CreateUsers(users);
    Tool();
    auto thread = Prepared();
    EXPECT_EQ(Codes(*thread), expected);
    // All nine users name the same archive, so one entry also proves that four enabled users led
    // to a single opening.
    EXPECT_EQ(archives.Open(), std::vector<std::string>{archive});
}

// Of the eight users four must remain: 1 and 2 on archive a, 8 on b and 10 on c. User 3 has no
// archive path, 4 names a file that does not exist, 5 is disabled and 9 has the unreadable row.
TEST_F(Workspace, LoadsEachEnabledUserAndOpensEachArchiveOnce) {
    const std::string a = Archive("a", {1});
    const std::string b = Archive("b", {2});
    const std::string c = Archive("c", {3});
    // User 9's row cannot be read: its name divides by zero.
    CreateUsers({{1, "A1", "ATTIVO", a},
                 {2, "B 2", "attivo", a},
                 {3, "C3", "ATTIVO", ""},
                 {4, "D4", "ATTIVO", dir / "missing/archivio.fdb"},
                 {5, "E5", "NO", ""},
                 {8, "H8", "Attivo", b},
                 {9, "I9", "ATTIVO", c},
                 {10, "D'Amico", "ATTIVO", c}},
                "ALTER TABLE UTENTI DROP NOMEUTENTE;"
                "ALTER TABLE UTENTI ADD NOMEUTENTE COMPUTED BY (CAST(1 / (CODICE - 9) AS VARCHAR(20)));");
    Tool();
    // Neither the unreadable row nor the archive that cannot be opened ends the loading.
    std::unique_ptr<TDariziziRodorThread> thread;
    // The pointer is declared before the assertion because the macro encloses its statement in a
    // block of its own.
    ASSERT_NO_THROW(thread = Prepared());

    ASSERT_EQ(Codes(*thread), (std::vector<int32_t>{1, 2, 8, 10}));
    const auto& users = thread->Users();
    EXPECT_EQ(users[1]->Ditta(), "B 2");
    EXPECT_EQ(users[3]->Ditta(), "D'Amico");
    EXPECT_EQ(archives.Open(), (std::vector<std::string>{a, b, c}));
    // The same pointer, not just the same database name: users of one archive share the connection
    // object itself.
    EXPECT_EQ(users[0]->Connection(), users[1]->Connection());
    const std::string served[] = {a, a, b, c};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(users[i]->Connection()->DatabaseName(), served[i]) << i;
    // One polling entry an archive, in the order of opening, each as its first user.
    world.Run(*thread, 1);
    // Four users give three runs: row 1 of archive a goes out as user 1 and not again as user 2.
    // Archive c is published as user 10, because user 9, who also names it, was never loaded.
    EXPECT_EQ(world.Entries("run"), (test::FakeWorld::Journal{"run 1 A1 PUBBLICAFOTO 1", "run 8 H8 PUBBLICAFOTO 2",
                                                              "run 10 D'Amico PUBBLICAFOTO 3"}));
}

// A table without rows is not an error: the preparation succeeds and leaves the worker with nobody
// to serve and no archive to open.
TEST_F(Workspace, AnEmptyUserTableLoadsNothing) {
    CreateUsers({});
    Tool();
    auto thread = Prepared();
    EXPECT_TRUE(thread->Users().empty());
    EXPECT_TRUE(archives.Open().empty());
}

TEST_F(Workspace, InitializeNamesWhatIsMissing) {
    Tool();
    TDariziziRodorThread thread(dir / "ParametriTolvane.ini", dir.Path());
    EXPECT_THAT([&] { thread.Initialize(); },
                ThrowsMessage<Exception>("File \"" + dir / "ParametriTolvane.ini" + "\" non trovato"));
    // A directory now has the name of the settings file, so a mere check that the path exists
    // would let it through. It must be refused like a missing file.
    std::filesystem::create_directory(dir / "ParametriTolvane.ini");
    EXPECT_THROW(thread.Initialize(), Exception);
    EXPECT_FALSE(thread.Users().size());
}

TEST_F(Workspace, AnUnreachableUserDatabaseIsReportedWithItsCause) {
    Tool();
    test::WriteFile(dir / "ParametriTolvane.ini", "[CONFIG]\nPercorsoDatabase=" + dir / "missing.fdb\n");
    TDariziziRodorThread thread(dir / "ParametriTolvane.ini", dir.Path());
    // The cause comes wrapped, not as the client's own error.
    EXPECT_THAT([&] { thread.Initialize(); },
                Throws<Exception>(AllOf(test::IsNotA<EIBError>(),
                                        test::MessageIs(AllOf(StartsWith("Fallita connessione USER.FDB\r\n"),
                                                              ::testing::EndsWith("\r\nDatabase: " + dir / "missing.fdb"))))));
    // The same object is initialized again after its failure and must report the new cause, so
    // Initialize has to read the settings afresh at each call.
    test::WriteFile(dir / "ParametriTolvane.ini", "[CONFIG]\nNome Server=srvdati\n");
    EXPECT_THAT([&] { thread.Initialize(); },
                ThrowsMessage<Exception>(
                    "Fallita connessione USER.FDB\r\n"
                    "Riferimenti file .ini incompleti (specificare \"Lettera Disco Server\" o \"PercorsoDatabase\")"));
}

// The user database is made so that the connection succeeds and the tool is the one thing
// Initialize can complain about.
TEST_F(Workspace, AMissingPublisherToolFailsInitialize) {
    CreateUsers({});
    TDariziziRodorThread thread(dir / "ParametriTolvane.ini", dir.Path());
    EXPECT_THAT([&] { thread.Initialize(); },
                ThrowsMessage<Exception>("File " + dir / "DariziziRodor.exe" + " non trovato"));
}

// The database has no UTENTI table, so connecting in Initialize works and the first query for the
// codes fails. Unlike a single unreadable row, which is skipped, this error leaves LoadUsers, and
// as the client's own type.
TEST_F(Workspace, AFailingReadOfTheUserCodesLoadsNobody) {
    test::CreateDatabase(dir / "user.fdb", {}, "CREATE TABLE TABSOFTDES (UTENTE INTEGER);");
    test::WriteFile(dir / "ParametriTolvane.ini", "[CONFIG]\nPercorsoDatabase=" + dir / "user.fdb\n");
    Tool();
    TDariziziRodorThread thread(dir / "ParametriTolvane.ini", dir.Path());
    thread.Initialize();
    EXPECT_THROW(thread.LoadUsers(), EIBInterBaseError);
    EXPECT_TRUE(thread.Users().empty());
}

// The archive's rows are added as 3 then 1 and must go out as 1 then 3. Row 4 is left out for its
// TIPOINVIO, and row 5 because its DATAORATRANSF is already filled.
TEST_F(Workspace, PublishesEveryPendingAlbumRowInOrderAndAgainWhileItStaysPending) {
    const std::string a = Archive("a", {3, 1},
                                  "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (4, 'SLAVE');"
                                  "INSERT INTO SARVONITELOG(ID, TIPOINVIO, DATAORATRANSF) VALUES (5, 'ALBUM', "
                                  "'2024-01-01');");
    const std::string b = Archive("b", {2});
    CreateUsers({{1, "A1", "ATTIVO", a}, {2, "A2", "ATTIVO", a}, {8, "Foto Bella", "ATTIVO", b}});
    Tool();
    // Three codes cover the three runs of the first pass. The second pass finds the queue empty
    // and its runs end with 0, yet the rows go out again: it is the row that decides, not the exit
    // code.
    world.exitCodes = {1, 1, 1};  // the runs fail and mark nothing
    auto thread = Prepared();
    const std::string out = world.Run(*thread, 2);
    const test::FakeWorld::Journal pass = {"run 1 A1 PUBBLICAFOTO 1", "run 1 A1 PUBBLICAFOTO 3",
                                           "run 8 \"Foto Bella\" PUBBLICAFOTO 2"};
    test::FakeWorld::Journal twice = pass;
    twice.insert(twice.end(), pass.begin(), pass.end());
    EXPECT_EQ(world.Entries("run"), twice);
    const std::string tool = "\"" + dir / "DariziziRodor.exe" + "\"";
    // Adding 2 keeps the line end in the piece compared, so the first thing printed must be
    // exactly this command and nothing after it. A name with a space is quoted in the command, as
    // the next check shows; A1 is not.
    EXPECT_EQ(out.substr(0, out.find("\r\n") + 2), tool + " 1 A1 PUBBLICAFOTO 1\r\n");
    EXPECT_NE(out.find(tool + " 8 \"Foto Bella\" PUBBLICAFOTO 2\r\n"), std::string::npos) << out;
}

TEST_F(Workspace, ReadsNeverCommit) {
    // Every commit fails once the databases are made, and is counted by a generator, which no
    // rollback undoes.
    const std::string noCommit = test::NoCommitSql();
    const std::string a = Archive("a", {1}, noCommit);
    CreateUsers({{1, "A1", "ATTIVO", a}}, noCommit);
    Tool();
    std::unique_ptr<TDariziziRodorThread> thread;
    ASSERT_NO_THROW(thread = Prepared());
    ASSERT_EQ(Codes(*thread), std::vector<int32_t>{1});
    // The row stays pending: a second run means a second poll worked.
    const std::string out = world.Run(*thread, 2);
    EXPECT_EQ(world.Entries("run"), (test::FakeWorld::Journal{"run 1 A1 PUBBLICAFOTO 1", "run 1 A1 PUBBLICAFOTO 1"}));
    EXPECT_EQ(out.find("non raggiungibile"), std::string::npos) << out;
    // Nor when the connections go.
    thread.reset();
    // The connections of the worker are closed by now, so a commit made while they were closing
    // would be counted too.
    for (const std::string& database : {a, dir / "user.fdb"}) {
        TIBDatabase reader;
        ConnectDatabaseFile(reader, database);
        // Starting from -1 makes a query that returns no row fail the check instead of passing for
        // zero commits. GEN_ID with a step of 0 reads the generator without moving it.
        int32_t commits = -1;
        RunReadQuery(reader, {"SELECT GEN_ID(COMMITS, 0) FROM RDB$DATABASE"}, [](TIBSQL&) {},
                     [&](TIBSQL& AQuery) { commits = AQuery.Fields(0).AsInteger(); });
        EXPECT_EQ(commits, 0) << database;
    }
}

// Row 7 is added only after rows 1 and 2 have run, so its run proves that a later reading took
// place. Had that reading found the marked rows still pending, they would appear again in the list
// of runs.
TEST_F(Workspace, ARowTheToolMarksIsNotPublishedAgain) {
    const std::string a = Archive("a", {1, 2});
    CreateUsers({{1, "A1", "ATTIVO", a}});
    // The tool records the outcome in the row from a process of its own.
    MarkingTool({{1, a}});
    test::CaptureStdout([&] {
        auto thread = Prepared(Real());
        thread->Start();
        EXPECT_TRUE(WaitUntil([&] { return Runs().size() >= 2; }));
        test::ExecSql(a, {"INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (7, 'ALBUM')"});
        EXPECT_TRUE(WaitUntil([&] { return Runs().size() >= 3; }));
        thread->Terminate();
        thread->WaitFor();
    });
    EXPECT_EQ(Runs(), (Lines{"1|A1|PUBBLICAFOTO|1", "1|A1|PUBBLICAFOTO|2", "1|A1|PUBBLICAFOTO|7"}));
}

TEST_F(Workspace, ATerminateRequestDuringARunWaitsForItAndPublishesNothingMore) {
    const std::string a = Archive("a", {1, 2});
    const std::string b = Archive("b", {3});
    CreateUsers({{1, "A1", "ATTIVO", a}, {2, "B1", "ATTIVO", b}});
    const std::string release = dir / "release";
    Tool({.started = dir / "started", .release = release, .ended = dir / "ended"});
    struct Release {
        std::string file;
        ~Release() { test::WriteFile(file, ""); }
    };
    test::CaptureStdout([&] {
        auto thread = Prepared(Real());
        // Gone before the thread, whose end waits for the tool: whatever fails below, the
        // tool is released and does not outlive the test.
        Release releaseAtEnd{release};
        thread->Start();
        EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(dir / "started"); }));
        // The request must come before the release. The other way round, the tool could end first
        // and the worker could start row 2 before it hears of the stop.
        thread->Terminate();
        test::WriteFile(release, "");
        thread->WaitFor();
        // The tool's last act: the wait lasted to the end of the run.
        EXPECT_EQ(ReadLines(dir / "ended"), Lines{"ended"});
    });
    // Row 2 of the same archive and row 3 of the other were still pending, and neither may start
    // after the request.
    EXPECT_EQ(Runs(), Lines{"1|A1|PUBBLICAFOTO|1"});
}

TEST_F(Workspace, ArchivesWhoseDatiIniNameTheSameServerAndAliasShareOneConnection) {
    const std::string shared = Archive("shared", {1});
    test::FirebirdServer server({{"archivio", shared}});
    // The Firebird client takes the password from this variable when the connection gives none.
    // The guard must live as long as connections are made.
    test::ScopedEnv password("ISC_PASSWORD", test::FirebirdServer::Password);
    for (const char* name : {"rossi", "bianchi"}) {
        std::filesystem::create_directory(dir / name);
        test::WriteFile(dir / name + PathDelim + "dati.ini",
                        "[CONFIG]\nNome Server=" + server.Host() + "\nAlias=archivio\n");
    }
    // Neither r.fdb nor b.fdb is created. The dati.ini in each folder leads to the server and
    // alias instead, so two different paths come down to one database name, and the single row
    // runs once, as user 1.
    CreateUsers({{1, "R", "ATTIVO", dir / "rossi" + PathDelim + "r.fdb"},
                 {2, "B", "ATTIVO", dir / "bianchi" + PathDelim + "b.fdb"}});
    Tool();
    auto thread = Prepared();
    EXPECT_EQ(Codes(*thread), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(archives.Open(), std::vector<std::string>{server.Host() + ":archivio"});
    world.Run(*thread, 1);
    EXPECT_EQ(world.Entries("run"), test::FakeWorld::Journal{"run 1 R PUBBLICAFOTO 1"});
}

// Real waits, but every pause seen as the whole reconnect interval: a lost archive is tried
// again at every pass. A wait that news ends early is no pause.
class HastyClock : public TClock {
public:
    // The clock is real time plus a lead that grows with each full pause, so time passes even
    // while nobody waits.
    TTimePoint Now() override { return SystemClock().Now() + FAhead; }
    void WaitUntil(TWakeup& AWakeup, TTimePoint ADeadline) override {
        // The deadline was computed on the advanced clock, so the lead is taken off before the
        // system clock waits for it. Without this each wait would grow by all the jumps made so
        // far.
        SystemClock().WaitUntil(AWakeup, ADeadline - FAhead);
        if (Now() >= ADeadline) FAhead += TDariziziRodorThread::ReconnectInterval;
    }

private:
    std::chrono::milliseconds FAhead{0};
};

TEST_F(Workspace, AServerThatGoesAwayStopsOnlyItsArchiveUntilItIsBack) {
    const std::string shared = Archive("shared", {1});
    const std::string local = Archive("local", {2});
    auto server = std::make_unique<test::FirebirdServer>(std::map<std::string, std::string>{{"archivio", shared}});
    test::ScopedEnv password("ISC_PASSWORD", test::FirebirdServer::Password);
    std::filesystem::create_directory(dir / "rossi");
    test::WriteFile(dir / "rossi" + PathDelim + "dati.ini",
                    "[CONFIG]\nNome Server=" + server->Host() + "\nAlias=archivio\n");
    CreateUsers({{1, "R", "ATTIVO", dir / "rossi" + PathDelim + "r.fdb"}, {2, "L", "ATTIVO", local}});
    Tool();  // marks nothing: every pass publishes both rows again
    const std::string served = server->Host() + ":archivio";
    const std::string servedRun = "1|R|PUBBLICAFOTO|1";
    auto count = [&](const std::string& ARun) {
        const Lines runs = Runs();
        return static_cast<size_t>(std::count(runs.begin(), runs.end(), ARun));
    };
    size_t servedAtRestart = 0;
    HastyClock clock;
    TPublicationEnv env = Real();
    // The environment keeps a bare pointer, so the clock is declared outside the captured block
    // and outlives the thread made within it.
    env.Clock = &clock;
    std::string out = test::CaptureStdout([&] {
        auto thread = Prepared(env);
        thread->Start();
        // A failure here leaves only the lambda, and the checks after the capture still run. The
        // served archive must have been published once, or stopping its server would interrupt
        // nothing.
        ASSERT_TRUE(WaitUntil([&] { return count(servedRun) >= 1; }));
        server->Stop();
        const size_t runsAtStop = Runs().size();
        // The embedded archive goes on being published, pass after pass.
        EXPECT_TRUE(WaitUntil([&] { return Runs().size() >= runsAtStop + 3; }));
        // Taken before the server returns, so that a higher count can only come from runs that
        // follow.
        servedAtRestart = count(servedRun);
        server->Start();
        EXPECT_TRUE(WaitUntil([&] { return count(servedRun) > servedAtRestart; }));
        thread->Terminate();
        thread->WaitFor();
        // The server answers again: nothing of it is left behind in the engine.
        EXPECT_FALSE(thread->LeftBehind());
    });
    const std::string failing = "Archivio " + served + " non raggiungibile: EIBInterBaseError: ";
    const std::string back = "Archivio " + served + " di nuovo raggiungibile\r\n";
    ASSERT_NE(out.find(failing), std::string::npos) << out;
    // The lost connection, then the refused reconnections: each reason said once, on one line.
    Lines said;
    for (size_t at = out.find(failing); at != std::string::npos; at = out.find(failing, at + 1)) {
        const std::string line = out.substr(at, out.find("\r\n", at) - at);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        // Each line is compared with those already collected: an archive retried at every pass may
        // report a new reason, but never the same one twice.
        EXPECT_EQ(std::count(said.begin(), said.end(), line), 0) << line;
        said.push_back(line);
    }
    ASSERT_NE(out.find(back), std::string::npos) << out;
    EXPECT_EQ(out.find(back), out.rfind(back)) << out;
    EXPECT_LT(out.find(failing), out.find(back));
    // While both archives answer, each pass publishes one row of each. The passes made during the
    // outage published only the local one, so its count must end above what the served one had
    // reached by the restart.
    EXPECT_GT(count("2|L|PUBBLICAFOTO|2"), servedAtRestart);
}

}  // namespace
}  // namespace sarvonite
