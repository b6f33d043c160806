// The real program left alone: it follows the user database and keeps going through what
// goes wrong around it. A copy of the binary in a service folder, on a pseudo-terminal, with
// real databases, a Firebird server of the tests' own and a scripted publisher tool.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include "ConsoleTexts.h"
#include "Detached.h"
#include "InstallProgram.h"
#include "database/BremDBUtility.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/Firebird.h"
#include "support/Pty.h"
#include "support/ServiceFolder.h"
#include "support/Stdout.h"

namespace sarvonite {
namespace {

using test::Detached;

using test::Esc;
using test::Loading;
using test::Prompt;
using test::PtyProcess;
using Lines = std::vector<std::string>;

using test::Count;

constexpr double BoundSeconds = 30;

class Unattended : public ::testing::Test, public test::ServiceFolder {
protected:
    void SetUp() override {
        test::InstallProgram(dir);
    }

    // The roster read again every second.
    void EverySecond() {
        const std::string ini = dir / "ParametriTolvane.ini";
        test::WriteFile(ini, test::ReadFile(ini) + "Intervallo Ricarica Utenti=1\r\n");
    }

    std::unique_ptr<PtyProcess> Run() { return std::make_unique<PtyProcess>(dir / "sarvonite", dir.Path()); }
    std::unique_ptr<Detached> RunDetached(Detached::Input AInput, const std::vector<std::string>& AEnvironment = {}) {
        return std::make_unique<Detached>(dir / "sarvonite", dir.Path(), AInput, dir / "out", AEnvironment);
    }

    // Archive a with rows 1 and 2 for user 1, and a tool that says it started, waits for
    // "release", marks its row and says it ended.
    std::string SlowRun() {
        const std::string a = Archive("a", {1, 2});
        CreateUsers({{1, "A1", "ATTIVO", a}});
        Tool({.started = dir / "started", .marks = {{1, a}}, .release = dir / "release", .ended = dir / "ended"});
        return a;
    }
    bool Started() const { return std::filesystem::exists(dir / "started"); }
    void Release() const { test::WriteFile(dir / "release", ""); }
    Lines Ended() const { return test::ReadLines(dir / "ended"); }

    std::string Command(int32_t AUser, const std::string& ADitta, int32_t AId) {
        return "\"" + dir / "DariziziRodor.exe" + "\" " + std::to_string(AUser) + " " + ADitta + " PUBBLICAFOTO " +
               std::to_string(AId) + "\r\n";
    }

    // ESC ends it in order, with status 0.
    static void EndWithEscape(PtyProcess& AService) {
        ASSERT_TRUE(AService.WaitForOutput(Prompt)) << AService.Output();
        AService.Type(Esc);
        ASSERT_TRUE(AService.Ended(30)) << AService.Output();
        const int status = AService.Wait();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
};

TEST_F(Unattended, UsersEnabledAndDisabledWhileItRunsAreFollowed) {
    const std::string a = Archive("a", {1});
    const std::string b = Archive("b", {2});
    const std::string c = Archive("c", {3});
    CreateUsers({{1, "A1", "ATTIVO", a}, {2, "B2", "ATTIVO", b}, {3, "C3", "NO", c}});
    EverySecond();
    MarkingTool({{1, a}, {2, b}, {3, c}});
    auto service = Run();
    ASSERT_TRUE(service->WaitForOutput(Command(2, "B2", 2))) << service->Output();
    test::ExecSql(dir / "user.fdb", {"UPDATE TABSOFTDES SET VALORE = 'NO' WHERE UTENTE = 2 AND PARAMETRO = 'SARVONITE'",
                                     "UPDATE TABSOFTDES SET VALORE = 'attivo' WHERE UTENTE = 3 AND PARAMETRO = 'SARVONITE'"});
    ASSERT_TRUE(service->WaitForOutput(Command(3, "C3", 3))) << service->Output();
    // A row of the user dropped waits for nobody now.
    test::ExecSql(b, {"INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (5, 'ALBUM')"});
    test::ExecSql(a, {"INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (6, 'ALBUM')"});
    ASSERT_TRUE(service->WaitForOutput(Command(1, "A1", 6))) << service->Output();
    // Two more readings of the roster, and as many passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EndWithEscape(*service);
    const std::string out = service->Output();
    EXPECT_EQ(out.rfind(Loading + "2\r\n- Utente 1, ditta A1\r\n- Utente 2, ditta B2\r\n", 0), 0u) << out;
    EXPECT_EQ(Count(out, "Utente 2 rimosso, ditta B2\r\nUtente 3 aggiunto, ditta C3\r\n"), 1u) << out;
    EXPECT_EQ(Count(out, "Utente "), 2u + 2u) << out;
    EXPECT_EQ(Runs(), (Lines{"1|A1|PUBBLICAFOTO|1", "2|B2|PUBBLICAFOTO|2", "3|C3|PUBBLICAFOTO|3", "1|A1|PUBBLICAFOTO|6"}));
}

TEST_F(Unattended, AUserDatabaseReachedOnlyAfterTheStartIsLoadedThen) {
    const std::string a = Archive("a", {1});
    CreateUsers({{1, "A1", "ATTIVO", a}});
    test::FirebirdServer server({{"utenti", dir / "user.fdb"}});
    test::ScopedEnv password("ISC_PASSWORD", test::FirebirdServer::Password);
    // Its server starts after the service, as at a machine's boot.
    server.Stop();
    test::WriteFile(dir / "ParametriTolvane.ini", "[CONFIG]\r\nNome Server=" + server.Host() +
                                                      "\r\nAlias=utenti\r\nIntervallo Ricarica Utenti=1\r\n");
    MarkingTool({{1, a}});
    auto service = Run();
    ASSERT_TRUE(service->WaitForOutput(Prompt)) << service->Output();
    server.Start();
    ASSERT_TRUE(service->WaitForOutput(Command(1, "A1", 1))) << service->Output();
    EndWithEscape(*service);
    const std::string out = service->Output();
    EXPECT_EQ(out.rfind(test::ClientLine() + "Fallita connessione USER.FDB\r\n", 0), 0u) << out;
    const std::string later = Prompt + "Utenti di nuovo aggiornati\r\nUtente 1 aggiunto, ditta A1\r\n" + Command(1, "A1", 1);
    EXPECT_EQ(out.substr(out.size() - later.size()), later) << out;
    EXPECT_EQ(Runs(), Lines{"1|A1|PUBBLICAFOTO|1"});
}

TEST_F(Unattended, AnArchiveThatCannotBeOpenedAtTheStartIsSaidAndPublishedOnceItIsThere) {
    const std::string a = Archive("a", {1});
    std::filesystem::create_directory(dir / "b");
    const std::string b = dir / "b/archivio.fdb";
    CreateUsers({{1, "A1", "ATTIVO", a}, {2, "B2", "ATTIVO", b}});
    EverySecond();
    MarkingTool({{1, a}, {2, b}});
    auto service = Run();
    ASSERT_TRUE(service->WaitForOutput(Prompt)) << service->Output();
    // Made aside, then moved in whole.
    test::CreateArchive(dir / "made.fdb", "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (2, 'ALBUM');");
    std::filesystem::rename(dir / "made.fdb", b);
    ASSERT_TRUE(service->WaitForOutput(Command(2, "B2", 2))) << service->Output();
    EndWithEscape(*service);
    const std::string out = service->Output();
    const std::string head = Loading + "1\r\n- Utente 1, ditta A1\r\nUtente 2 escluso: archivio " + b +
                             " non apribile: EIBInterBaseError: ";
    EXPECT_EQ(out.rfind(head, 0), 0u) << out;
    EXPECT_EQ(Count(out, "Utente 2 escluso"), 1u) << out;
    EXPECT_EQ(Count(out, "Utente 2 aggiunto, ditta B2\r\n" + Command(2, "B2", 2)), 1u) << out;
}

TEST_F(Unattended, AToolRenamedAwayIsSaidOnceWithoutCommandLinesAndUsedAgainWhenItIsBack) {
    const std::string a = Archive("a", {1});
    CreateUsers({{1, "A1", "ATTIVO", a}});
    Tool();  // marks nothing: the row is handed out at every pass
    const std::string tool = dir / "DariziziRodor.exe";
    auto service = Run();
    const std::string command = Command(1, "A1", 1);
    ASSERT_TRUE(test::WaitUntil([&] { return Count(service->Output(0), command) >= 2; })) << service->Output();
    std::filesystem::rename(tool, dir / "upgrading");
    const std::string failing =
        "Strumento " + tool + " non avviabile: EOSError: System Error.  Code: 2. No such file or directory\r\n";
    ASSERT_TRUE(service->WaitForOutput(failing)) << service->Output();
    // Several passes while it is away.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    std::filesystem::rename(dir / "upgrading", tool);
    const std::string back = "Strumento " + tool + " di nuovo avviabile\r\n";
    ASSERT_TRUE(service->WaitForOutput(back + command)) << service->Output();
    EndWithEscape(*service);
    const std::string out = service->Output();
    EXPECT_EQ(Count(out, failing), 1u) << out;
    EXPECT_EQ(Count(out, back), 1u) << out;
    // From the run that could not start to the tool's return, no command line.
    const std::string away = out.substr(out.find(failing), out.find(back) - out.find(failing));
    EXPECT_EQ(Count(away, command), 0u) << out;
    // The run that could not start printed its command line, just before.
    EXPECT_EQ(out.compare(out.find(failing) - command.size(), command.size(), command), 0) << out;
}

using test::Marked;

const std::string Waiting = "Arresto in attesa della fine della pubblicazione in corso\r\n";

TEST_F(Unattended, WithoutATerminalItPublishesAndStopsOnSigtermAfterTheRunUnderWay) {
    for (const auto input : {Detached::Input::Null, Detached::Input::Pipe}) {
        const std::string label = input == Detached::Input::Null ? "/dev/null" : "a pipe";
        const std::string a = SlowRun();
        auto service = RunDetached(input);
        ASSERT_TRUE(test::WaitUntil([&] { return Started(); })) << label << ": " << service->Output();
        kill(service->Pid(), SIGTERM);
        ASSERT_TRUE(service->WaitForOutput(Waiting)) << label << ": " << service->Output();
        // The run goes on to its end; the program waits for it.
        EXPECT_FALSE(service->Ended(0.5)) << label;
        Release();
        ASSERT_TRUE(service->Ended(BoundSeconds)) << label << ": " << service->Output();
        ASSERT_TRUE(WIFEXITED(service->Status())) << label << ": " << service->Status();
        EXPECT_EQ(WEXITSTATUS(service->Status()), 0) << label;
        EXPECT_EQ(Ended(), Lines{"ended"}) << label;
        // Its row is marked, and no run followed.
        EXPECT_EQ(Runs(), Lines{"1|A1|PUBBLICAFOTO|1"}) << label;
        EXPECT_TRUE(Marked(a, 1)) << label;
        // The lines of a console, but the prompt: no key can be pressed.
        const std::string out = service->Output();
        EXPECT_EQ(out, Loading + "1\r\n- Utente 1, ditta A1\r\n" + Command(1, "A1", 1) + Waiting) << label;
        // The next case starts afresh.
        for (const char* file : {"started", "release", "ended", "runs", "user.fdb"}) std::filesystem::remove(dir / file);
        std::filesystem::remove_all(dir / "a");
    }
}

// The whole job with the user database and the archive on a server of each version: the roster,
// publishing, a restart of the server, and SIGTERM.
class UnattendedServed : public Unattended, public ::testing::WithParamInterface<test::Engine> {};

TEST_P(UnattendedServed, ItPublishesThroughARestartOfTheServerAndStopsOnSigterm) {
    if (GetParam() == test::Engine::Firebird4) SARVONITE_NEEDS_FIREBIRD4();
    test::FirebirdServer served({}, "", GetParam());
    test::ScopedEnv password("ISC_PASSWORD", test::FirebirdServer::Password);
    server = &served;
    const std::string a = Archive("a", {1});
    CreateUsers({{1, "A1", "ATTIVO", a}});
    MarkingTool({{1, served.Remote(a)}});
    auto service = Run();
    ASSERT_TRUE(service->WaitForOutput(Command(1, "A1", 1))) << service->Output();
    ASSERT_TRUE(test::WaitUntil([&] { return Marked(a, 1); }));
    served.Stop();
    served.Start();
    test::ExecSql(served.Remote(a), {"INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (2, 'ALBUM')"});
    ASSERT_TRUE(service->WaitForOutput(Command(1, "A1", 2))) << service->Output();
    ASSERT_TRUE(test::WaitUntil([&] { return Marked(a, 2); }));
    kill(service->Pid(), SIGTERM);
    ASSERT_TRUE(service->Ended(BoundSeconds)) << service->Output();
    const int status = service->Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(Runs(), (Lines{"1|A1|PUBBLICAFOTO|1", "1|A1|PUBBLICAFOTO|2"}));
    const std::string out = service->Output();
    EXPECT_EQ(out.rfind(Loading + "1\r\n- Utente 1, ditta A1\r\n", 0), 0u) << out;
    // The loss is said with the connection's own error, and the return once.
    const std::string archive = served.Remote(a);
    EXPECT_EQ(Count(out, "Archivio " + archive + " non raggiungibile: EIBInterBaseError: Error reading data from the connection.\r\n"),
              1u)
        << out;
    EXPECT_EQ(Count(out, "non raggiungibile"), 1u) << out;
    EXPECT_EQ(Count(out, "Archivio " + archive + " di nuovo raggiungibile\r\n"), 1u) << out;
}

INSTANTIATE_TEST_SUITE_P(Versions, UnattendedServed, ::testing::Values(test::Engine::Firebird3, test::Engine::Firebird4),
                         [](const auto& AInfo) { return test::VersionName(AInfo.param); });

TEST_F(Unattended, WithoutATerminalAStartThatCannotPublishEndsTheProgramWithStatusOne) {
    Tool();
    auto service = RunDetached(Detached::Input::Null);
    ASSERT_TRUE(service->Ended(BoundSeconds)) << service->Output();
    ASSERT_TRUE(WIFEXITED(service->Status())) << service->Status();
    EXPECT_EQ(WEXITSTATUS(service->Status()), 1);
    EXPECT_EQ(service->Output(), test::ClientLine() + "File \"" + dir / "ParametriTolvane.ini" + "\" non trovato\r\n");
}

// A start whose lines cannot be written (standard output a full device) says so once on
// standard error and ends with status 1, so that what started it sees the failure.
TEST_F(Unattended, AStartWhoseLinesCannotBeWrittenSaysSoOnStandardErrorAndEndsWithStatusOne) {
    const std::string a = Archive("a", {1});
    CreateUsers({{1, "A1", "ATTIVO", a}});
    MarkingTool({{1, a}});
    Detached service(dir / "sarvonite", dir.Path(), Detached::Input::Null, "/dev/full", {}, dir / "err");
    ASSERT_TRUE(service.Ended(BoundSeconds));
    ASSERT_TRUE(WIFEXITED(service.Status())) << service.Status();
    EXPECT_EQ(WEXITSTATUS(service.Status()), 1);
    EXPECT_EQ(test::ReadFile(dir / "err"), "Sarvonite: righe non scritte su standard output: I/O error " +
                                               std::to_string(ENOSPC) + " (" + std::strerror(ENOSPC) +
                                               "); si continua a pubblicare\n");
}

// Standard output a pipe whose reader goes once the first run is shown: every row is still
// published, and the loss is said once on standard error.
TEST_F(Unattended, AfterTheReaderOfItsOutputHasGoneEveryRowIsStillPublished) {
    const std::string a = Archive("a", {1});
    CreateUsers({{1, "A1", "ATTIVO", a}});
    MarkingTool({{1, a}});
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    int reader = open((dir / "pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    Detached service(dir / "sarvonite", dir.Path(), Detached::Input::Pipe, dir / "pipe", {}, dir / "err");
    std::string shown;
    ASSERT_TRUE(test::WaitUntil([&] {
        char buffer[4096];
        const ssize_t got = read(reader, buffer, sizeof buffer);
        if (got > 0) shown.append(buffer, static_cast<size_t>(got));
        return shown.find(Command(1, "A1", 1)) != std::string::npos;
    })) << shown;
    close(reader);
    test::ExecSql(a, {"INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (2, 'ALBUM')",
                      "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (3, 'ALBUM')"});
    ASSERT_TRUE(test::WaitUntil([&] { return Runs().size() == 3; })) << test::ReadFile(dir / "err");
    kill(service.Pid(), SIGTERM);
    ASSERT_TRUE(service.Ended(BoundSeconds));
    EXPECT_TRUE(WIFEXITED(service.Status()) && WEXITSTATUS(service.Status()) == 0) << service.Status();
    EXPECT_EQ(Runs(), (Lines{"1|A1|PUBBLICAFOTO|1", "1|A1|PUBBLICAFOTO|2", "1|A1|PUBBLICAFOTO|3"}));
    EXPECT_EQ(test::ReadFile(dir / "err"), "Sarvonite: righe non scritte su standard output: I/O error " +
                                               std::to_string(EPIPE) + " (" + std::strerror(EPIPE) +
                                               "); si continua a pubblicare\n");
}

TEST_F(Unattended, ASecondStopRequestEndsItAtOnceAndTheToolFinishesItsRun) {
    const std::string a = SlowRun();
    auto service = Run();
    // Once the tool has marked its row: a process killed while another attaches to the archive
    // it holds open leaves that attachment waiting on the dead process's locks for seconds.
    ASSERT_TRUE(test::WaitUntil([&] { return Started() && Marked(a, 1); })) << service->Output();
    kill(service->Pid(), SIGTERM);
    ASSERT_TRUE(service->WaitForOutput(Waiting)) << service->Output();
    kill(service->Pid(), SIGTERM);
    ASSERT_TRUE(service->Ended(BoundSeconds)) << service->Output();
    const int status = service->Wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_TRUE(test::SameMode(service->Mode(), test::InitialPtyMode()));
    // The tool, in a process group of its own, is still at its run, and records it itself.
    EXPECT_TRUE(Ended().empty());
    Release();
    EXPECT_TRUE(test::WaitUntil([&] { return Ended() == Lines{"ended"}; }));
}

TEST_F(Unattended, Sigusr1ReadsTheRosterAgain) {
    const std::string a = Archive("a", {1});
    const std::string b = Archive("b", {2});
    CreateUsers({{1, "A1", "ATTIVO", a}, {2, "B2", "NO", b}});
    MarkingTool({{1, a}, {2, b}});
    auto service = Run();
    ASSERT_TRUE(service->WaitForOutput(Command(1, "A1", 1))) << service->Output();
    test::ExecSql(dir / "user.fdb", {"UPDATE TABSOFTDES SET VALORE = 'ATTIVO' WHERE UTENTE = 2 AND PARAMETRO = 'SARVONITE'"});
    kill(service->Pid(), SIGUSR1);
    ASSERT_TRUE(service->WaitForOutput("Utente 2 aggiunto, ditta B2\r\n" + Command(2, "B2", 2))) << service->Output();
    EndWithEscape(*service);
}

// Started with a soft limit of open files below its hard one and more archives than the soft
// limit holds (three files each): the limit is raised, and every archive opens.
TEST_F(Unattended, TheOpenFileLimitIsRaisedForArchivesBeyondTheSoftLimit) {
    std::vector<test::ServiceFolder::User> users;
    for (int32_t code = 1; code <= 30; ++code) {
        users.push_back({code, "D" + std::to_string(code), "ATTIVO", Archive("a" + std::to_string(code))});
    }
    CreateUsers(users);
    Tool();
    test::WriteScript(dir / "limited", "ulimit -S -n 64 && exec " + test::ShellQuote(dir / "sarvonite") + "\n");
    Detached service(dir / "limited", dir.Path(), Detached::Input::Null, dir / "out");
    ASSERT_TRUE(service.WaitForOutput("- Utente 30, ditta D30\r\n")) << service.Output();
    kill(service.Pid(), SIGTERM);
    ASSERT_TRUE(service.Ended(BoundSeconds)) << service.Output();
    const std::string out = service.Output();
    EXPECT_EQ(out.rfind(Loading + "30\r\n", 0), 0u) << out;
    EXPECT_EQ(out.find("escluso"), std::string::npos) << out;
}

// Without a terminal nothing hangs up: SIGHUP is a daemon's request to read its settings again.
TEST_F(Unattended, WithoutATerminalSighupReadsTheRosterAgainAndDoesNotStop) {
    const std::string a = Archive("a", {1});
    const std::string b = Archive("b", {2});
    CreateUsers({{1, "A1", "ATTIVO", a}, {2, "B2", "NO", b}});
    MarkingTool({{1, a}, {2, b}});
    auto service = RunDetached(Detached::Input::Null);
    ASSERT_TRUE(service->WaitForOutput(Command(1, "A1", 1))) << service->Output();
    test::ExecSql(dir / "user.fdb", {"UPDATE TABSOFTDES SET VALORE = 'ATTIVO' WHERE UTENTE = 2 AND PARAMETRO = 'SARVONITE'"});
    kill(service->Pid(), SIGHUP);
    ASSERT_TRUE(service->WaitForOutput("Utente 2 aggiunto, ditta B2\r\n" + Command(2, "B2", 2))) << service->Output();
    EXPECT_FALSE(service->Ended(0.5));
    kill(service->Pid(), SIGTERM);
    ASSERT_TRUE(service->Ended(BoundSeconds)) << service->Output();
    EXPECT_TRUE(WIFEXITED(service->Status()) && WEXITSTATUS(service->Status()) == 0) << service->Status();
}

// JOURNAL_STREAM, as systemd sets it: the device and inode of standard output.
std::string JournalStream(const std::string& AFile) {
    struct stat info {};
    if (stat(AFile.c_str(), &info) != 0) throw std::runtime_error("cannot stat " + AFile);
    return "JOURNAL_STREAM=" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

TEST_F(Unattended, OnTheJournalEachLineEndsWithALineFeedAloneAndBeginsWithItsPriority) {
    const std::string a = Archive("a", {1});
    const std::string missing = dir / "b/archivio.fdb";
    CreateUsers({{1, "A1", "ATTIVO", a}, {2, "B2", "ATTIVO", missing}});
    MarkingTool({{1, a}});
    test::WriteFile(dir / "out", "");
    test::WriteFile(dir / "elsewhere", "");
    const struct {
        std::string stream;
        bool journal;
    } cases[] = {{JournalStream(dir / "out"), true}, {JournalStream(dir / "elsewhere"), false}};
    for (const auto& c : cases) {
        test::ExecSql(a, {"UPDATE SARVONITELOG SET DATAORATRANSF = NULL"});
        auto service = RunDetached(Detached::Input::Null, {c.stream});
        ASSERT_TRUE(service->WaitForOutput(Command(1, "A1", 1).substr(0, Command(1, "A1", 1).size() - 2)))
            << service->Output();
        ASSERT_TRUE(test::WaitUntil([&] { return Runs().size() == (c.journal ? 1u : 2u); }));
        kill(service->Pid(), SIGTERM);
        ASSERT_TRUE(service->Ended(BoundSeconds)) << service->Output();
        EXPECT_TRUE(WIFEXITED(service->Status()) && WEXITSTATUS(service->Status()) == 0) << service->Status();
        const std::string failure = "Utente 2 escluso: archivio " + missing + " non apribile: EIBInterBaseError: ";
        const std::string out = service->Output();
        if (c.journal) {
            std::string client = test::ClientLine();
            client.replace(client.size() - 2, 2, "\n");
            const std::string head = "<6>" + client + "<6>" + test::LoadingText + "1\n<6>- Utente 1, ditta A1\n<4>" + failure;
            EXPECT_EQ(out.rfind(head, 0), 0u) << out;
            EXPECT_EQ(out.find('\r'), std::string::npos) << out;
            const std::string command = Command(1, "A1", 1);
            EXPECT_NE(out.find("<6>" + command.substr(0, command.size() - 2) + "\n"), std::string::npos) << out;
            // No key can be pressed there.
            EXPECT_EQ(out.find(Prompt.substr(0, Prompt.size() - 2)), std::string::npos) << out;
        } else {
            EXPECT_EQ(out.rfind(Loading + "1\r\n- Utente 1, ditta A1\r\n" + failure, 0), 0u) << out;
            EXPECT_EQ(out.find("<6>"), std::string::npos) << out;
        }
    }
}

TEST(SystemdUnit, TheShippedUnitPassesSystemdsOwnCheck) {
    if (test::CommandOutput("command -v systemd-analyze").second != 0) GTEST_SKIP() << "no systemd-analyze";
    test::TempDir dir;
    std::string unit = test::ReadFile(test::SourceFile("dist/sarvonite.service"));
    // Its paths, here.
    const std::string folder = dir.Path().substr(0, dir.Path().size() - 1);
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"/etc/sarvonite/credentials", dir / "credentials"},
                                   {"/opt/sarvonite", folder}}) {
        for (size_t at = unit.find(from); at != std::string::npos; at = unit.find(from, at + to.size())) {
            unit.replace(at, from.size(), to);
        }
    }
    test::WriteFile(dir / "sarvonite.service", unit);
    test::InstallProgram(dir);
    test::WriteFile(dir / "credentials", "ISC_USER=SYSDBA\n");
    const auto [said, status] = test::CommandOutput("systemd-analyze verify " + test::ShellQuote(dir / "sarvonite.service"));
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, "");
}

}  // namespace
}  // namespace sarvonite
