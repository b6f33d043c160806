// The real program in a console: a copy of the binary in a service folder, run on a
// pseudo-terminal, with real databases and a scripted publisher tool.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/Process.h"
#include "ConsoleTexts.h"
#include "support/Files.h"
#include "support/Firebird.h"
#include "support/Pty.h"
#include "support/ServiceFolder.h"
#include "support/Stdout.h"

namespace sarvonite {
namespace {

using test::PtyProcess;

using test::Esc;
using test::Loading;
using test::Prompt;
// Longer than any wait of a working program: only a hang reaches it.
constexpr double BoundSeconds = 30;

// ESC while the tool of row 1 waits for ARelease: the program goes on until that run ends,
// then ends with status 0 and publishes nothing more.
void ExpectEscapeToEndOnlyAfterTheRun(PtyProcess& AService, const test::ServiceFolder& AFolder,
                                      const std::string& ARelease) {
    AService.Type(Esc);
    EXPECT_FALSE(AService.Ended(0.5));
    test::WriteFile(ARelease, "");
    int status = AService.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::ReadLines(AFolder.dir / "ended"), std::vector<std::string>{"ended"});
    EXPECT_EQ(AFolder.Runs(), std::vector<std::string>{"1|A1|PUBBLICAFOTO|1"});
}

class Service : public ::testing::Test, public test::ServiceFolder {
protected:
    void SetUp() override {
        std::filesystem::copy_file(SARVONITE_BINARY, dir / "sarvonite");
        std::filesystem::permissions(dir / "sarvonite", std::filesystem::perms::owner_all);
    }

    std::unique_ptr<PtyProcess> Run() { return std::make_unique<PtyProcess>(dir / "sarvonite", dir.Path()); }

    // Types ESC once the prompt is there and expects a normal end with status 0.
    static void EndWithEscape(PtyProcess& AProcess) {
        ASSERT_TRUE(AProcess.WaitForOutput(Prompt)) << AProcess.Output();
        AProcess.Type(Esc);
        int status = AProcess.Wait();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(test::SameMode(AProcess.Mode(), test::InitialPtyMode()));
    }

    std::string Command(int32_t AUser, const std::string& ADitta, int32_t AId) {
        return "\"" + dir / "DariziziRodor.exe" + "\" " + std::to_string(AUser) + " " + ADitta + " PUBBLICAFOTO " +
               std::to_string(AId) + "\r\n";
    }
};

TEST_F(Service, AnEmptyRosterShowsZeroAndEndsOnEscape) {
    CreateUsers({{1, "A1", "NO", ""}});
    Tool();
    auto service = Run();
    EndWithEscape(*service);
    EXPECT_EQ(service->Output(), Loading + "0\r\n" + Prompt);
    EXPECT_TRUE(Runs().empty());
}

// The write calls a process has made so far, all its threads together.
long long WriteCalls(pid_t APid) {
    const std::string io = test::ReadFile("/proc/" + std::to_string(APid) + "/io");
    const size_t at = io.find("syscw:");
    return at == std::string::npos ? -1 : std::stoll(io.substr(at + 6));
}

TEST_F(Service, AnIdleServiceWritesNothing) {
    const std::string a = Archive("a");
    CreateUsers({{1, "A1", "ATTIVO", a}});
    Tool();
    // The engine's default mode, in which the archive is this process's alone.
    test::FirebirdConfiguration engine("");
    std::unique_ptr<PtyProcess> service;
    {
        auto settings = engine.ScopedUse();
        service = Run();
    }
    ASSERT_TRUE(service->WaitForOutput(Prompt)) << service->Output();
    // Past the first passes, which open what the engine keeps open afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const auto modified = std::filesystem::last_write_time(a);
    const long long writes = WriteCalls(service->Pid());
    ASSERT_GE(writes, 0);
    // Several passes of 500 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    EXPECT_EQ(WriteCalls(service->Pid()), writes);
    EXPECT_EQ(std::filesystem::last_write_time(a), modified);
    EndWithEscape(*service);
}

TEST_F(Service, ShowsTheRosterAndPublishesEachPendingRow) {
    const std::string a = Archive("a", {1});
    const std::string b = Archive("b", {2});
    CreateUsers({{1, "A1", "ATTIVO", a}, {2, "Foto Bella", "attivo", b}, {3, "C3", "NO", a}});
    MarkingTool({{1, a}, {2, b}});
    auto service = Run();
    const std::string first = Command(1, "A1", 1);
    const std::string second = Command(2, "\"Foto Bella\"", 2);
    ASSERT_TRUE(service->WaitForOutput(second)) << service->Output();
    ASSERT_TRUE(test::WaitUntil([&] { return Runs().size() == 2; }));
    EndWithEscape(*service);

    // The worker may print its first line before the main thread prints the prompt.
    const std::string head = Loading + "2\r\n- Utente 1, ditta A1\r\n- Utente 2, ditta Foto Bella\r\n";
    const std::string out = service->Output();
    EXPECT_TRUE(out == head + Prompt + first + second || out == head + first + Prompt + second ||
                out == head + first + second + Prompt)
        << out;
    EXPECT_EQ(Runs(), (std::vector<std::string>{"1|A1|PUBBLICAFOTO|1", "2|Foto Bella|PUBBLICAFOTO|2"}));
}

TEST_F(Service, AMissingSettingsFileIsReportedBeforeAnyLoading) {
    Tool();
    auto service = Run();
    EndWithEscape(*service);
    EXPECT_EQ(service->Output(), "File \"" + dir / "ParametriTolvane.ini" + "\" non trovato\r\n" + Prompt);
}

TEST_F(Service, AFailedLoadingIsReportedOnTheLoadingLine) {
    test::CreateDatabase(dir / "user.fdb", {}, "CREATE TABLE TABSOFTDES (UTENTE INTEGER);");
    test::WriteFile(dir / "ParametriTolvane.ini", "[CONFIG]\nPercorsoDatabase=" + dir / "user.fdb\n");
    Tool();
    auto service = Run();
    EndWithEscape(*service);
    const std::string out = service->Output();
    EXPECT_EQ(out.rfind(Loading + "Dynamic SQL Error\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("Table unknown\r\nUTENTI\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - Prompt.size()), Prompt);
    EXPECT_EQ(out.find("- Utente"), std::string::npos);
}

TEST_F(Service, AnEscapeTypedWhileLoadingIsNeitherEchoedNorLost) {
    CreateUsers({});
    Tool();
    auto service = Run();
    ASSERT_TRUE(test::WaitUntil([&] { return !(service->Mode().c_lflag & ICANON); }));
    service->Type(Esc);
    ASSERT_TRUE(service->Ended(BoundSeconds)) << service->Output();
    int status = service->Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(service->Output(), Loading + "0\r\n" + Prompt);
}

TEST_F(Service, OtherKeysAndEscapeSequencesDoNotEndTheWait) {
    CreateUsers({});
    Tool();
    auto service = Run();
    ASSERT_TRUE(service->WaitForOutput(Prompt));
    // Arrows, F1, F5, a letter, Alt+x, Enter.
    service->Type("\x1b[A\x1b[D\x1bOP\x1b[15~x\x1bx\r");
    EXPECT_FALSE(service->Ended(0.5));
    EndWithEscape(*service);
    EXPECT_EQ(service->Output(), Loading + "0\r\n" + Prompt);
}

TEST_F(Service, EscapeWhileTheToolRunsEndsOnlyAfterThatRun) {
    const std::string a = Archive("a", {1, 2});
    CreateUsers({{1, "A1", "ATTIVO", a}});
    const std::string release = dir / "release";
    Tool({.release = release, .ended = dir / "ended"});
    auto service = Run();
    ASSERT_TRUE(service->WaitForOutput(Command(1, "A1", 1)));
    ASSERT_TRUE(service->WaitForOutput(Prompt));
    ExpectEscapeToEndOnlyAfterTheRun(*service, *this, release);
}

TEST_F(Service, InputThatIsNotATerminalEndsTheWaitWithAnOperatingSystemError) {
    CreateUsers({});
    Tool();
    uint32_t code = 99;
    std::string out = test::CaptureStdout([&] { code = RunProcess(QuoteArgument(dir / "sarvonite")); });
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(out, Loading + "0\r\n" + Prompt + "EOSError: System Error.  Code: 25.\r\nInappropriate ioctl for device\r\n");
}

TEST_F(Service, FatalSignalsRestoreTheTerminalAndEndTheProcess) {
    CreateUsers({});
    Tool();
    const struct {
        std::string keys;
        int signal;
    } cases[] = {{"\x03", SIGINT}, {"\x1c", SIGQUIT}, {"", SIGTERM}, {"", SIGHUP}};
    for (const auto& c : cases) {
        auto service = Run();
        ASSERT_TRUE(service->WaitForOutput(Prompt));
        EXPECT_FALSE(test::SameMode(service->Mode(), test::InitialPtyMode()));
        if (c.keys.empty()) kill(service->Pid(), c.signal);
        else service->Type(c.keys);
        int status = service->Wait();
        ASSERT_TRUE(WIFSIGNALED(status)) << c.signal;
        EXPECT_EQ(WTERMSIG(status), c.signal);
        EXPECT_TRUE(test::SameMode(service->Mode(), test::InitialPtyMode())) << c.signal;
    }
}

// The Windows build's sarvonite.exe under Wine, from the folder that SARVONITE_WINDOWS_BUILD
// names (the test script builds it first), with the test-only gds32.dll and the Windows tests'
// compiled publisher tool beside it. Wine's console reads the keys from the terminal; standard
// output goes to a file, which Wine writes unchanged (on a terminal it redraws the screen).
class WindowsService : public ::testing::Test, public test::ServiceFolder {
protected:
    void SetUp() override {
        const char* build = std::getenv("SARVONITE_WINDOWS_BUILD");
        if (!build || !*build) GTEST_SKIP() << "SARVONITE_WINDOWS_BUILD names no Windows build";
        FBuild = std::string(build) + "/";
        std::filesystem::copy_file(FBuild + "sarvonite.exe", dir / "sarvonite.exe");
        std::filesystem::copy_file(FBuild + "tests/gds32.dll", dir / "gds32.dll");
        // Wine's desktop process finds no display here, and the console would wait 10 s for it.
        test::WriteScript(dir / "run", "WINEDLLOVERRIDES=explorer.exe=d exec " + test::ShellQuote(SARVONITE_WINE_RUN) +
                                           " " + test::ShellQuote(dir / "sarvonite.exe") + " > " +
                                           test::ShellQuote(dir / "out") + " 2> " + test::ShellQuote(dir / "err") + "\n");
    }

    void WindowsTool(const test::ToolAction& AAction = {}) {
        std::filesystem::copy_file(FBuild + "tests/sarvonite_test_publisher.exe", dir / "DariziziRodor.exe");
        test::WriteFile(dir / "DariziziRodor.ini", test::PublisherToolSettings(AAction));
    }

    std::unique_ptr<PtyProcess> Run() { return std::make_unique<PtyProcess>(dir / "run", dir.Path()); }

    std::string Out() const { return test::ReadFile(dir / "out"); }

    // Types ESC once the prompt is there and expects a normal end with status 0.
    void EndWithEscape(PtyProcess& AProcess) {
        ASSERT_TRUE(test::WaitUntil([&] { return Out().find(Prompt) != std::string::npos; })) << Out();
        AProcess.Type(Esc);
        int status = AProcess.Wait();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    // The command line as the Windows program writes it: its folder through Wine's drive Z:.
    std::string Command(int32_t AUser, const std::string& ADitta, int32_t AId) {
        std::string tool = "Z:" + dir / "DariziziRodor.exe";
        std::replace(tool.begin(), tool.end(), '/', '\\');
        return "\"" + tool + "\" " + std::to_string(AUser) + " " + ADitta + " PUBBLICAFOTO " + std::to_string(AId) +
               "\r\n";
    }

    std::string FBuild;
};

TEST_F(WindowsService, ShowsTheRosterAndPublishesEachPendingRowWithAWindowsTool) {
    const std::string a = Archive("a", {1});
    const std::string b = Archive("b", {2});
    CreateUsers({{1, "A1", "ATTIVO", a}, {2, "Foto Bella", "attivo", b}, {3, "C3", "NO", a}});
    WindowsTool({.marks = {{1, a}, {2, b}}});
    auto service = Run();
    const std::string first = Command(1, "A1", 1);
    const std::string second = Command(2, "\"Foto Bella\"", 2);
    ASSERT_TRUE(test::WaitUntil([&] { return Out().find(second) != std::string::npos; })) << Out();
    ASSERT_TRUE(test::WaitUntil([&] { return Runs().size() == 2; }));
    EndWithEscape(*service);

    const std::string head = Loading + "2\r\n- Utente 1, ditta A1\r\n- Utente 2, ditta Foto Bella\r\n";
    const std::string out = Out();
    EXPECT_TRUE(out == head + Prompt + first + second || out == head + first + Prompt + second ||
                out == head + first + second + Prompt)
        << out;
    EXPECT_EQ(Runs(), (std::vector<std::string>{"1|A1|PUBBLICAFOTO|1", "2|Foto Bella|PUBBLICAFOTO|2"}));
}

TEST_F(WindowsService, AMissingClientLibraryIsReportedOnTheConsole) {
    CreateUsers({});
    WindowsTool();
    std::filesystem::remove(dir / "gds32.dll");
    auto service = Run();
    EndWithEscape(*service);
    const std::string out = Out();
    EXPECT_EQ(out.rfind("Fallita connessione USER.FDB\r\nThe Firebird client library cannot be loaded:\r\n", 0), 0u)
        << out;
    EXPECT_NE(out.find("gds32.dll"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - Prompt.size()), Prompt) << out;
}

TEST_F(WindowsService, TheClientLibraryIsFoundAsFbclientDllWhenNoGds32DllIsThere) {
    const std::string a = Archive("a");
    CreateUsers({{1, "A1", "ATTIVO", a}});
    WindowsTool();
    std::filesystem::rename(dir / "gds32.dll", dir / "fbclient.dll");
    auto service = Run();
    EndWithEscape(*service);
    EXPECT_EQ(Out(), Loading + "1\r\n- Utente 1, ditta A1\r\n" + Prompt);
}

TEST_F(WindowsService, OtherKeysDoNotEndTheWait) {
    CreateUsers({});
    WindowsTool();
    auto service = Run();
    ASSERT_TRUE(test::WaitUntil([&] { return Out().find(Prompt) != std::string::npos; })) << Out();
    // A letter, an arrow, Enter.
    for (const std::string key : {"x", "\x1b[A", "\r"}) service->Type(key);
    EXPECT_FALSE(service->Ended(2));
    EndWithEscape(*service);
    EXPECT_EQ(Out(), Loading + "0\r\n" + Prompt);
}

TEST_F(WindowsService, EscapeWhileTheToolRunsEndsOnlyAfterThatRun) {
    const std::string a = Archive("a", {1, 2});
    CreateUsers({{1, "A1", "ATTIVO", a}});
    const std::string release = dir / "release";
    WindowsTool({.release = release, .ended = dir / "ended"});
    auto service = Run();
    ASSERT_TRUE(test::WaitUntil([&] { return Out().find(Command(1, "A1", 1)) != std::string::npos; })) << Out();
    ASSERT_TRUE(test::WaitUntil([&] { return Out().find(Prompt) != std::string::npos; })) << Out();
    ExpectEscapeToEndOnlyAfterTheRun(*service, *this, release);
}

}  // namespace
}  // namespace sarvonite
