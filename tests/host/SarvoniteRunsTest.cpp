// The real program with runs of the publisher tool that hang or leave their row pending: a run
// past the time limit is ended with every process it started, a row left pending comes back
// after pauses that grow up to a cap while the other rows go on, and a stop waits for the run
// under way no longer than the limit. A copy of the binary in a service folder, real archives
// and scripted tools whose processes are watched by their ids.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "ConsoleTexts.h"
#include "Detached.h"
#include "InstallProgram.h"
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
using HungRun = test::ServiceFolder::HungRun;
using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

// Longer than any wait of a working program: only a hang reaches it.
constexpr double BoundSeconds = 30;

const std::string Waiting = "Arresto in attesa della fine della pubblicazione in corso\r\n";

using test::Count;

// Whether a process has ended: none of that id, or a dead one whose status is not collected yet
// (an orphan's goes to the system's first process, which here is slow to collect it).
bool Gone(pid_t APid) {
    if (kill(APid, 0) != 0) return errno == ESRCH;
    std::ifstream in("/proc/" + std::to_string(APid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const size_t name = stat.rfind(')');
    return name == std::string::npos || name + 2 >= stat.size() || stat[name + 2] == 'Z' || stat[name + 2] == 'X';
}

class ToolRuns : public ::testing::Test, public test::ServiceFolder {
protected:
    void SetUp() override { test::InstallProgram(dir); }

    // What a failed test left running: each hanging run heads a process group.
    void TearDown() override {
        for (const auto& run : Hung()) {
            if (!Ended(run)) kill(-static_cast<pid_t>(run.tool), SIGKILL);
        }
    }

    void Settings(const std::string& ALines) {
        const std::string ini = dir / "ParametriTolvane.ini";
        test::WriteFile(ini, test::ReadFile(ini) + ALines);
    }

    std::unique_ptr<PtyProcess> Run() { return std::make_unique<PtyProcess>(dir / "sarvonite", dir.Path()); }
    std::unique_ptr<Detached> RunUnattended() {
        return std::make_unique<Detached>(dir / "sarvonite", dir.Path(), Detached::Input::Null, dir / "out");
    }

    std::string Command(int32_t AUser, const std::string& ADitta, int32_t AId) {
        return "\"" + dir / "DariziziRodor.exe" + "\" " + std::to_string(AUser) + " " + ADitta + " PUBBLICAFOTO " +
               std::to_string(AId) + "\r\n";
    }

    size_t RunsOf(const std::string& ARun) const {
        const auto runs = Runs();
        return static_cast<size_t>(std::count(runs.begin(), runs.end(), ARun));
    }

    static bool Ended(const HungRun& ARun) {
        return Gone(static_cast<pid_t>(ARun.tool)) && Gone(static_cast<pid_t>(ARun.child));
    }

    // Drains the terminal until ACondition holds, within a generous bound.
    static bool WaitFor(PtyProcess& AService, const std::function<bool()>& ACondition) {
        return test::WaitUntil([&] {
            AService.Output(0);
            return ACondition();
        });
    }
};

// How the hanging tool and the process it started take SIGTERM.
struct Sigterm {
    const char* name;
    bool toolIgnores;
    bool childIgnores;
};

class RunLimit : public ToolRuns, public ::testing::WithParamInterface<Sigterm> {};

// Both are ended whatever they do with SIGTERM: by it; by SIGKILL once the tool has ended; by
// SIGKILL after the grace given to the tool.
INSTANTIATE_TEST_SUITE_P(Sigterm, RunLimit,
                         ::testing::Values(Sigterm{"BothEndOnIt", false, false},
                                           Sigterm{"TheChildIgnoresIt", false, true},
                                           Sigterm{"BothIgnoreIt", true, true}),
                         [](const ::testing::TestParamInfo<Sigterm>& AInfo) { return std::string(AInfo.param.name); });

TEST_P(RunLimit, ARunPastTheLimitIsEndedWithWhatItStartedAndItsRowComesBackAfterTheOtherUsersRow) {
    const std::string a = Archive("a", {1});
    const std::string b = Archive("b", {2});
    CreateUsers({{1, "A1", "ATTIVO", a}, {2, "B2", "ATTIVO", b}});
    Settings("Tempo Massimo Pubblicazione=2\r\n");
    Tool({.hangs = {1},
          .pids = dir / "pids",
          .toolIgnoresSigterm = GetParam().toolIgnores,
          .childIgnoresSigterm = GetParam().childIgnores,
          .marks = {{2, b}}});
    auto service = Run();
    ASSERT_TRUE(WaitFor(*service, [&] { return Hung().size() == 1; })) << service->Output();
    const HungRun first = Hung()[0];
    // Both are there to be ended.
    EXPECT_FALSE(Gone(static_cast<pid_t>(first.tool)));
    EXPECT_FALSE(Gone(static_cast<pid_t>(first.child)));
    // Row 1 is handed out again once the other user's row has been published.
    ASSERT_TRUE(WaitFor(*service, [&] { return Hung().size() == 2; })) << service->Output();
    EXPECT_TRUE(test::WaitUntil([&] { return Ended(first); })) << first.tool << " " << first.child;
    EXPECT_EQ(Runs(), (Lines{"1|A1|PUBBLICAFOTO|1", "2|B2|PUBBLICAFOTO|2", "1|A1|PUBBLICAFOTO|1"}));

    // ESC during the second run: the program waits for the run, which the limit ends.
    ASSERT_TRUE(service->WaitForOutput(Prompt)) << service->Output();
    service->Type(Esc);
    ASSERT_TRUE(service->Ended(BoundSeconds)) << service->Output();
    const int status = service->Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const HungRun second = Hung()[1];
    EXPECT_TRUE(test::WaitUntil([&] { return Ended(second); })) << second.tool << " " << second.child;
    EXPECT_EQ(Runs().size(), 3u);

    // ESC itself says nothing.
    EXPECT_TRUE(test::TwiceEndedAtTheLimit(
        service->Output(), [&](int32_t AUser, const std::string& ADitta, int32_t AId) { return Command(AUser, ADitta, AId); }));
}

// A stop request during a run that the limit ends, on a terminal and without one.
enum class StopBy { Escape, Sigterm };

class StopDuringALimitedRun : public ToolRuns, public ::testing::WithParamInterface<StopBy> {};

INSTANTIATE_TEST_SUITE_P(StopBy, StopDuringALimitedRun, ::testing::Values(StopBy::Escape, StopBy::Sigterm),
                         [](const ::testing::TestParamInfo<StopBy>& AInfo) {
                             return std::string(AInfo.param == StopBy::Escape ? "EscapeOnATerminal"
                                                                              : "SigtermWithoutATerminal");
                         });

TEST_P(StopDuringALimitedRun, TheProgramWaitsForTheRunUntilTheLimitEndsItThenEndsWithStatusZero) {
    const std::string a = Archive("a", {1, 2});
    CreateUsers({{1, "A1", "ATTIVO", a}});
    Settings("Tempo Massimo Pubblicazione=2\r\n");
    // The child outlives the tool's SIGTERM: it goes with the group once the tool has ended.
    Tool({.hangs = {1}, .pids = dir / "pids", .childIgnoresSigterm = true});
    int status = 0;
    std::string said;
    if (GetParam() == StopBy::Escape) {
        auto service = Run();
        ASSERT_TRUE(WaitFor(*service, [&] { return Hung().size() == 1; })) << service->Output();
        ASSERT_TRUE(service->WaitForOutput(Prompt)) << service->Output();
        service->Type(Esc);
        ASSERT_TRUE(service->Ended(BoundSeconds)) << service->Output();
        status = service->Wait();
        said = service->Output();
    } else {
        auto service = RunUnattended();
        ASSERT_TRUE(test::WaitUntil([&] { return Hung().size() == 1; })) << service->Output();
        kill(service->Pid(), SIGTERM);
        ASSERT_TRUE(service->Ended(BoundSeconds)) << service->Output();
        status = service->Status();
        said = service->Output();
    }
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const HungRun run = Hung()[0];
    EXPECT_TRUE(test::WaitUntil([&] { return Ended(run); })) << run.tool << " " << run.child;
    // No run followed, of either row.
    EXPECT_EQ(Runs(), Lines{"1|A1|PUBBLICAFOTO|1"});
    std::vector<long> seconds;
    const std::string out = test::WithSecondsAsN(said, seconds);
    const std::string head = Loading + "1\r\n- Utente 1, ditta A1\r\n";
    const std::string command = Command(1, "A1", 1);
    // A request from outside says what it waits for; ESC says nothing.
    const std::string end = (GetParam() == StopBy::Sigterm ? Waiting : "") + test::InterruptedLine(1, 1);
    // Without a terminal no prompt: no key could answer it.
    if (GetParam() == StopBy::Sigterm) EXPECT_EQ(out, head + command + end);
    else EXPECT_TRUE(out == head + Prompt + command + end || out == head + command + Prompt + end) << out;
    // Ended at the limit, not at the stop request.
    ASSERT_EQ(seconds.size(), 1u) << out;
    EXPECT_GE(seconds[0], 2) << out;
    EXPECT_LT(seconds[0], 10) << out;
}

// A row that runs leave pending, with the cap given or the default one (60 s, not reached here).
struct Cap {
    const char* name;
    std::string setting;
    bool capReached;
};

class RetryPauses : public ToolRuns, public ::testing::WithParamInterface<Cap> {};

INSTANTIATE_TEST_SUITE_P(Cap, RetryPauses,
                         ::testing::Values(Cap{"OfFourSeconds", "Attesa Massima Ripubblicazione=4\r\n", true},
                                           Cap{"ByDefault", "", false}),
                         [](const ::testing::TestParamInfo<Cap>& AInfo) { return std::string(AInfo.param.name); });

TEST_P(RetryPauses, ARowLeftPendingComesBackAfterPausesThatDoubleWhileANewRowOfAnotherUserGoesAtOnce) {
    const std::string a = Archive("a", {1});
    const std::string b = Archive("b");
    CreateUsers({{1, "A1", "ATTIVO", a}, {2, "B2", "ATTIVO", b}});
    Settings(GetParam().setting);
    // It fails, and marks only the rows of user 2.
    Tool({.marks = {{2, b}}, .exitCode = 1});
    const std::string row = "1|A1|PUBBLICAFOTO|1";
    auto service = Run();
    ASSERT_TRUE(WaitFor(*service, [&] { return RunsOf(row) == 1; })) << service->Output();
    const auto first = Clock::now();
    // At 0, 0.5, 1.5 and 3.5 s; the next at 7.5 s. A new row of user 2 meanwhile goes at its
    // archive's next pass, long before that.
    ASSERT_TRUE(WaitFor(*service, [&] { return RunsOf(row) >= 4; })) << service->Output();
    test::ExecSql(b, {"INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (5, 'ALBUM')"});
    ASSERT_TRUE(WaitFor(*service, [&] { return RunsOf("2|B2|PUBBLICAFOTO|5") == 1; })) << service->Output();
    EXPECT_EQ(RunsOf(row), 4u);
    // Ten seconds from the first run: five runs (at every pass, twenty).
    while (Clock::now() < first + std::chrono::seconds(10)) {
        service->Output(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_LE(RunsOf(row), 7u);
    // And it still comes back.
    EXPECT_TRUE(WaitFor(*service, [&] { return RunsOf(row) >= 5; })) << service->Output();
    ASSERT_TRUE(service->WaitForOutput(Prompt)) << service->Output();
    service->Type(Esc);
    const int status = service->Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    const std::string out = service->Output();
    const std::string waiting = "Riga 1 dell'utente 1 lasciata in attesa dal programma: nuovo tentativo fra 1 s\r\n";
    const std::string capped = "Riga 1 dell'utente 1 ancora in attesa: un nuovo tentativo ogni 4 s\r\n";
    EXPECT_EQ(Count(out, waiting), 1u) << out;
    EXPECT_EQ(Count(out, "Riga "), GetParam().capReached ? 2u : 1u) << out;
    if (GetParam().capReached) {
        EXPECT_EQ(Count(out, capped), 1u) << out;
        EXPECT_LT(out.find(waiting), out.find(capped)) << out;
    }
    // Said between the second run of the row and the third.
    const std::string command = Command(1, "A1", 1);
    EXPECT_EQ(Count(out.substr(0, out.find(waiting)), command), 2u) << out;
    EXPECT_EQ(Count(out, waiting + command), 1u) << out;
    EXPECT_EQ(RunsOf("2|B2|PUBBLICAFOTO|5"), 1u);
}

TEST_F(ToolRuns, WithACapOfZeroARowLeftPendingIsHandedOutAtEveryPass) {
    const std::string a = Archive("a", {1});
    CreateUsers({{1, "A1", "ATTIVO", a}});
    Settings("Attesa Massima Ripubblicazione=0\r\n");
    // Ending with 0 and marking nothing, as a tool that passes over a row does.
    Tool();
    const std::string row = "1|A1|PUBBLICAFOTO|1";
    auto service = Run();
    ASSERT_TRUE(WaitFor(*service, [&] { return RunsOf(row) >= 1; })) << service->Output();
    const auto first = Clock::now();
    while (Clock::now() < first + std::chrono::seconds(10)) {
        service->Output(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // About twenty; with pauses, five.
    EXPECT_GE(RunsOf(row), 8u);
    ASSERT_TRUE(service->WaitForOutput(Prompt)) << service->Output();
    service->Type(Esc);
    const int status = service->Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(service->Output().find("Riga "), std::string::npos) << service->Output();
}

TEST_F(ToolRuns, ALimitOrACapThatIsNoWholeNumberOfSecondsIsRefusedAtTheStart) {
    CreateUsers({});
    Tool();
    const std::string ini = dir / "ParametriTolvane.ini";
    const std::string settings = test::ReadFile(ini);
    const std::pair<const char*, const char*> cases[] = {{"Tempo Massimo Pubblicazione", "2 s"},
                                                         {"Attesa Massima Ripubblicazione", "-1"}};
    for (const auto& [key, value] : cases) {
        test::WriteFile(ini, settings + key + "=" + value + "\r\n");
        auto service = RunUnattended();
        ASSERT_TRUE(service->Ended(BoundSeconds)) << key << ": " << service->Output();
        ASSERT_TRUE(WIFEXITED(service->Status())) << key << ": " << service->Status();
        EXPECT_EQ(WEXITSTATUS(service->Status()), 1) << key;
        EXPECT_EQ(service->Output(), test::ClientLine() + "File \"" + ini + "\": valore non valido per \"" + key + "\": " + value + "\r\n");
    }
    EXPECT_TRUE(Runs().empty());
}

}  // namespace
}  // namespace sarvonite
