// The real program with a server that does not answer: a loopback listener that accepts and
// stays silent, or a real Firebird server frozen with SIGSTOP. The other archives, embedded
// and on a working server, go on being published, and a stop ends the program in bounded time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "ConsoleTexts.h"
#include "InstallProgram.h"
#include "platform/Finally.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/Firebird.h"
#include "support/Pty.h"
#include "support/ServiceFolder.h"
#include "support/SilentListener.h"

namespace sarvonite {
namespace {

using test::Loading;
using test::Prompt;
using test::PtyProcess;
using Clock = std::chrono::steady_clock;

class Servers : public ::testing::Test, public test::ServiceFolder {
protected:
    void SetUp() override {
        test::InstallProgram(dir);
        served = std::make_unique<test::FirebirdServer>(
            std::map<std::string, std::string>{{"archivio", Archive("served", {3})}});
        a = Archive("a", {1});
    }

    void EverySecond() {
        const std::string ini = dir / "ParametriTolvane.ini";
        test::WriteFile(ini, test::ReadFile(ini) + "Intervallo Ricarica Utenti=1\r\n");
    }
    // SIGTERM, then the end in bounded time with status 0.
    static void Stop(PtyProcess& AService, double ASeconds) {
        kill(AService.Pid(), SIGTERM);
        ASSERT_TRUE(AService.Ended(ASeconds)) << AService.Output();
        const int status = AService.Wait();
        ASSERT_TRUE(WIFEXITED(status)) << status << AService.Output();
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    std::unique_ptr<test::FirebirdServer> served;
    test::ScopedEnv password{"ISC_PASSWORD", test::FirebirdServer::Password};
    std::string a;
};

TEST_F(Servers, ASilentServerLeavesOutOnlyItsUserAndHoldsUpNoOtherArchive) {
    test::SilentListener silent;
    const std::string quiet = Through("quiet", silent.Host());
    const std::string c = Through("c", served->Host());
    CreateUsers({{1, "A1", "ATTIVO", a}, {2, "B2", "ATTIVO", quiet}, {3, "C3", "ATTIVO", c}});
    // Read every second: each reading would try the silent archive again.
    EverySecond();
    MarkingTool({{1, a}, {3, c}});
    const auto start = Clock::now();
    auto service = std::make_unique<PtyProcess>(dir / "sarvonite", dir.Path());
    ASSERT_TRUE(service->WaitForOutput(Prompt)) << service->Output();
    // Said before the silent server's time-out of 10 s.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
    EXPECT_EQ(service->Output().rfind(Loading + "2\r\n- Utente 1, ditta A1\r\n- Utente 3, ditta C3\r\n", 0), 0u)
        << service->Output();
    ASSERT_TRUE(test::WaitUntil([&] { return RunsOf("1|A1|PUBBLICAFOTO|1") + RunsOf("3|C3|PUBBLICAFOTO|3") == 2; }));
    // Rows that arrive meanwhile go out at the usual pace, on both archives.
    test::ExecSql(a, {"INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (11, 'ALBUM')"});
    test::ExecSql(served->Host() + ":archivio", {"INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (13, 'ALBUM')"});
    const auto added = Clock::now();
    EXPECT_TRUE(test::Within(5, [&] { return RunsOf("1|A1|PUBBLICAFOTO|11") + RunsOf("3|C3|PUBBLICAFOTO|13") == 2; }))
        << service->Output();
    EXPECT_LT(Clock::now() - added, std::chrono::seconds(5));
    // After its time-out the silent server's user is said left out, with the database tried.
    ASSERT_TRUE(service->WaitForOutput("Utente 2 escluso: archivio " + quiet + " non apribile: ")) << service->Output();
    EXPECT_NE(service->Output().find("Database: " + silent.Host() + ":archivio"), std::string::npos)
        << service->Output();
    // An opening is under way again, tried at a reading: the stop leaves it.
    ASSERT_TRUE(test::WaitUntil([&] { return silent.Accepted() >= 2; }));
    Stop(*service, 6);
}

TEST_F(Servers, AStopDuringTheStartWithASilentServerEndsInBoundedTime) {
    test::SilentListener silent;
    CreateUsers({{1, "A1", "ATTIVO", a}, {2, "B2", "ATTIVO", Through("quiet", silent.Host())}});
    MarkingTool({{1, a}});
    auto service = std::make_unique<PtyProcess>(dir / "sarvonite", dir.Path());
    ASSERT_TRUE(test::WaitUntil([&] { return silent.Accepted() >= 1; }));
    Stop(*service, 6);
}

TEST_F(Servers, AServerFrozenMidPollHoldsUpOnlyItsArchivesAndResumes) {
    const std::string c = Through("c", served->Host());
    CreateUsers({{1, "A1", "ATTIVO", a}, {3, "C3", "ATTIVO", c}});
    // Row 3 stays pending: it is published at every pass of its server.
    MarkingTool({{1, a}});
    auto service = std::make_unique<PtyProcess>(dir / "sarvonite", dir.Path());
    ASSERT_TRUE(test::WaitUntil([&] { return RunsOf("3|C3|PUBBLICAFOTO|3") >= 2; })) << service->Output();
    const int pid = served->Pid();
    bool frozen = false;
    auto thaw = [&] {
        if (frozen) kill(pid, SIGCONT);
        frozen = false;
    };
    TryFinally(
        [&] {
            kill(pid, SIGSTOP);
            frozen = true;
            // Long enough for a poll of it to be under way, and held.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            const size_t whileFrozen = RunsOf("3|C3|PUBBLICAFOTO|3");
            test::ExecSql(a, {"INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (12, 'ALBUM')"});
            EXPECT_TRUE(test::Within(5, [&] { return RunsOf("1|A1|PUBBLICAFOTO|12") == 1; })) << service->Output();
            EXPECT_LE(RunsOf("3|C3|PUBBLICAFOTO|3"), whileFrozen + 1);
            thaw();
            EXPECT_TRUE(test::WaitUntil([&] { return RunsOf("3|C3|PUBBLICAFOTO|3") >= whileFrozen + 2; }));
            // Frozen again, mid-poll: the stop does not wait for it.
            kill(pid, SIGSTOP);
            frozen = true;
            std::this_thread::sleep_for(std::chrono::seconds(1));
            Stop(*service, 6);
        },
        thaw);
}

}  // namespace
}  // namespace sarvonite
