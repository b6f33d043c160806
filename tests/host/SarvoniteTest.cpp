// The real program in a console: a copy of the binary in a service folder, run on a
// pseudo-terminal, with real databases and a scripted publisher tool.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "ConsoleTexts.h"
#include "Detached.h"
#include "InstallProgram.h"
#include "Ports.h"
#include "platform/Files.h"
#include "publication/ServedArchive.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/Firebird.h"
#include "support/HttpClient.h"
#include "support/Pty.h"
#include "support/ServiceFolder.h"
#include "support/SilentListener.h"
#include "support/Stdout.h"

namespace sarvonite {
namespace {

using test::PtyProcess;
using HungRun = test::ServiceFolder::HungRun;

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
        test::InstallProgram(dir);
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

// The three modes side by side, each a service of its own in a folder of its own.
TEST_F(Service, AnIdleServiceWritesNothingInAnyOfTheEnginesModes) {
    struct Watched {
        const char* name;
        std::string mode;  // of the service's embedded engine, or of the server
        bool served;
        test::ServiceFolder folder{};
        std::string archive{};
        std::unique_ptr<test::FirebirdServer> server{};
        std::unique_ptr<test::FirebirdConfiguration> engine{};
        std::unique_ptr<PtyProcess> service{};
        std::vector<pid_t> writers{};  // the service, and the server that reads the archive for it
        std::vector<long long> writes{};
        std::filesystem::file_time_type modified{};
    };
    Watched cases[] = {{"embedded Super", "", false},
                       {"embedded SuperClassic", "ServerMode = SuperClassic\n", false},
                       {"SuperClassic server", "ServerMode = SuperClassic\n", true}};
    for (auto& c : cases) {
        const test::TempDir& folder = c.folder.dir;
        c.archive = c.folder.Archive("a");
        std::string name = c.archive;
        if (c.served) {
            c.server = std::make_unique<test::FirebirdServer>(std::map<std::string, std::string>{{"archivio", c.archive}},
                                                              c.mode);
            name = folder / "served" + PathDelim + "archivio.fdb";
            std::filesystem::create_directories(folder / "served");
            test::WriteFile(folder / "served" + PathDelim + "dati.ini",
                            "[CONFIG]\nNome Server=" + c.server->Host() + "\nAlias=archivio\n");
        }
        c.folder.CreateUsers({{1, "A1", "ATTIVO", name}});
        c.folder.Tool();
        test::InstallProgram(folder);
        c.engine = std::make_unique<test::FirebirdConfiguration>(c.served ? "" : c.mode);
        auto settings = c.engine->ScopedUse();
        test::ScopedEnv password("ISC_PASSWORD", test::FirebirdServer::Password);
        c.service = std::make_unique<PtyProcess>(folder / "sarvonite", folder.Path());
    }
    for (auto& c : cases) {
        ASSERT_TRUE(c.service->WaitForOutput(Prompt)) << c.name << ": " << c.service->Output();
    }
    // Past the first passes, which open what the engine keeps open afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    for (auto& c : cases) {
        c.modified = std::filesystem::last_write_time(c.archive);
        c.writers = {c.service->Pid()};
        if (c.server) c.writers.push_back(c.server->Pid());
        for (pid_t writer : c.writers) c.writes.push_back(WriteCalls(writer));
        for (long long count : c.writes) ASSERT_GE(count, 0) << c.name;
    }
    // Several passes of 500 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    for (auto& c : cases) {
        for (size_t i = 0; i < c.writers.size(); ++i) EXPECT_EQ(WriteCalls(c.writers[i]), c.writes[i]) << c.name << " " << i;
        EXPECT_EQ(std::filesystem::last_write_time(c.archive), c.modified) << c.name;
        EXPECT_EQ(c.service->Output().find("non raggiungibile"), std::string::npos) << c.name << ": " << c.service->Output();
    }
    for (auto& c : cases) c.service->Type(Esc);
    for (auto& c : cases) {
        int status = c.service->Wait();
        ASSERT_TRUE(WIFEXITED(status)) << c.name << " " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.name;
        EXPECT_TRUE(test::SameMode(c.service->Mode(), test::InitialPtyMode())) << c.name;
    }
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

// A NUL in a company would cut the tool's argument there, and name another company: that user's
// rows wait, said once, while the others are published.
TEST_F(Service, ACompanyWithANulHoldsBackItsRowsWithOneLineAndNoOtherUsers) {
    const std::string a = Archive("a", {1, 3});
    const std::string b = Archive("b", {2});
    const std::string ditta = "'AB' || ASCII_CHAR(0) || 'CD'";
    CreateUsers({{2, "B2", "ATTIVO", b}}, "INSERT INTO UTENTI (CODICE, DITTA) VALUES (1, " + ditta + ");\n" +
                                              "INSERT INTO TABSOFTDES VALUES (1, " + ditta + ", 'SARVONITE', 'ATTIVO');\n" +
                                              "INSERT INTO TABSOFTDES VALUES (1, " + ditta + ", 'Archivio', " +
                                              test::SqlQuote(a) + ");\n");
    MarkingTool({{1, a}, {2, b}});
    auto service = Run();
    ASSERT_TRUE(test::WaitUntil([&] { return Runs().size() == 1; })) << service->Output();
    // A few more passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EndWithEscape(*service);
    const std::string out = service->Output();
    EXPECT_EQ(Runs(), std::vector<std::string>{"2|B2|PUBBLICAFOTO|2"});
    EXPECT_EQ(test::Count(out, "Utente 1 non pubblicato: la sua ditta contiene un carattere NUL, che non arriverebbe "
                               "intero al programma; le sue righe restano in attesa\r\n"),
              1u)
        << out;
    EXPECT_EQ(test::Count(out, "PUBBLICAFOTO"), 1u) << out;
    EXPECT_EQ(test::Scalar(a, "SELECT COUNT(*) FROM SARVONITELOG WHERE DATAORATRANSF IS NULL"), 2);
}

TEST_F(Service, AMissingSettingsFileIsReportedBeforeAnyLoading) {
    Tool();
    auto service = Run();
    EndWithEscape(*service);
    EXPECT_EQ(service->Output(), test::ClientLine() + "File \"" + dir / "ParametriTolvane.ini" + "\" non trovato\r\n" + Prompt);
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

TEST_F(Service, TheSystemsStopRequestsEndItInOrderAndQuitStillEndsItAtOnce) {
    CreateUsers({});
    Tool();
    const struct {
        std::string keys;
        int signal;
        bool orderly;
    } cases[] = {{"\x03", SIGINT, true}, {"", SIGTERM, true}, {"", SIGHUP, true}, {"\x1c", SIGQUIT, false}};
    for (const auto& c : cases) {
        auto service = Run();
        ASSERT_TRUE(service->WaitForOutput(Prompt));
        EXPECT_FALSE(test::SameMode(service->Mode(), test::InitialPtyMode()));
        if (c.keys.empty()) kill(service->Pid(), c.signal);
        else service->Type(c.keys);
        ASSERT_TRUE(service->Ended(BoundSeconds)) << c.signal;
        const int status = service->Wait();
        if (c.orderly) {
            ASSERT_TRUE(WIFEXITED(status)) << c.signal << ": " << status;
            EXPECT_EQ(WEXITSTATUS(status), 0) << c.signal;
            // No run was under way: nothing more to say.
            EXPECT_EQ(service->Output(), Loading + "0\r\n" + Prompt) << c.signal;
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << c.signal;
            EXPECT_EQ(WTERMSIG(status), c.signal);
        }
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
        const std::string wine = "WINEDLLOVERRIDES=explorer.exe=d exec " + test::ShellQuote(SARVONITE_WINE_RUN) + " " +
                                 test::ShellQuote(dir / "sarvonite.exe");
        test::WriteScript(dir / "run", wine + " > " + test::ShellQuote(dir / "out") + " 2> " +
                                           test::ShellQuote(dir / "err") + "\n");
        // With Wine's console on the terminal as standard output too.
        test::WriteScript(dir / "run-on-console", wine + " 2> " + test::ShellQuote(dir / "err") + "\n");
    }

    void WindowsTool(const test::ToolAction& AAction = {}) {
        std::filesystem::copy_file(FBuild + "tests/sarvonite_test_publisher.exe", dir / "DariziziRodor.exe");
        test::WriteFile(dir / "DariziziRodor.ini", test::PublisherToolSettings(AAction));
    }

    std::unique_ptr<PtyProcess> Run() { return std::make_unique<PtyProcess>(dir / "run", dir.Path()); }
    std::unique_ptr<PtyProcess> RunOnConsole() {
        return std::make_unique<PtyProcess>(dir / "run-on-console", dir.Path());
    }

    // What a failed test left running: the hanging tools of its folder, seen as Linux processes,
    // each of which Wine names by its Windows command line.
    void TearDown() override {
        if (FBuild.empty()) return;
        const std::string tool = WindowsPath(dir / "DariziziRodor.exe");
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            if (test::ReadFile("/proc/" + pid + "/cmdline").find(tool) != std::string::npos) {
                kill(std::stoi(pid), SIGKILL);
            }
        }
    }

    std::string Out() const { return test::ReadFile(dir / "out"); }

    // The line that names the client library beside the program, the stand-in that reports the
    // host client's version; and with it the program's first lines, which the cases below use
    // in place of the Linux program's.
    std::string ClientLine(const std::string& AFile = "gds32.dll") const {
        return test::ClientLine(WindowsPath(dir / AFile), test::TheHostClient().version);
    }
    const std::string Loading = ClientLine() + test::LoadingText;

    bool OutHas(const std::string& AText) const { return Out().find(AText) != std::string::npos; }

    void Settings(const std::string& ALines) {
        const std::string ini = dir / "ParametriTolvane.ini";
        test::WriteFile(ini, test::ReadFile(ini) + ALines);
    }

    // A path as the Windows program sees it: through Wine's drive Z:.
    static std::string WindowsPath(std::string APath) {
        std::replace(APath.begin(), APath.end(), '/', '\\');
        return "Z:" + APath;
    }

    // Whether both processes of a hanging run have ended, as a Windows program sees them: asked
    // of the tests' tool in the same prefix, which opens each by its id and polls its handle.
    bool WindowsEnded(const HungRun& ARun) const {
        const std::string command = "WINEDLLOVERRIDES=explorer.exe=d " + test::ShellQuote(SARVONITE_WINE_RUN) + " " +
                                    test::ShellQuote(FBuild + "tests/sarvonite_test_publisher.exe") + " --ended " +
                                    std::to_string(ARun.tool) + " " + std::to_string(ARun.child) +
                                    " < /dev/null > /dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }

    // What Wine's console showed on the terminal: its control sequences gone (the cursor hidden
    // and shown around each write), but a move of the cursor forward, which stands for blanks.
    static std::string Shown(PtyProcess& AProcess) {
        const std::string& out = AProcess.Output(0);
        std::string shown;
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i] != '\x1b' || i + 1 >= out.size() || out[i + 1] != '[') {
                shown += out[i];
                continue;
            }
            const size_t start = i + 2;
            for (i = start; i < out.size() && !(out[i] >= 0x40 && out[i] <= 0x7E); ++i) {
            }
            if (i < out.size() && out[i] == 'C') {
                const std::string count = out.substr(start, i - start);
                shown += std::string(count.empty() ? 1 : std::stoul(count), ' ');
            }
        }
        return shown;
    }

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
        return "\"" + WindowsPath(dir / "DariziziRodor.exe") + "\" " + std::to_string(AUser) + " " + ADitta +
               " PUBBLICAFOTO " + std::to_string(AId) + "\r\n";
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

// The Windows program's status server, read from outside Wine as a browser or a monitor reads it.
TEST_F(WindowsService, TheStatusServerShowsTheRunUnderWayToClientsOutsideTheProgram) {
    const std::string a = Archive("a", {1, 2});
    CreateUsers({{1, "A1", "ATTIVO", a}});
    const uint16_t port = test::FreePort();
    Settings("Porta Stato=" + std::to_string(port) + "\r\n");
    WindowsTool({.started = dir / "started", .marks = {{1, a}}, .release = dir / "release"});
    auto service = Run();
    ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(dir / "started"); })) << Out();
    EXPECT_TRUE(OutHas("Stato del servizio su http://127.0.0.1:" + std::to_string(port) + "/\r\n")) << Out();
    const auto answer = test::HttpGet(port, "/status.json");
    ASSERT_EQ(answer.Status, 200) << answer.Body;
    const auto status = nlohmann::json::parse(answer.Body);
    EXPECT_EQ(status["state"], "publishing");
    ASSERT_EQ(status["archives"].size(), 1u) << answer.Body;
    // Named as the user's parameter names it.
    EXPECT_EQ(status["archives"][0]["name"], a);
    EXPECT_EQ(status["archives"][0]["pending_rows"], 2);
    EXPECT_EQ(status["run_under_way"]["user"], 1);
    EXPECT_EQ(status["run_under_way"]["row"], 1);
    const auto health = test::HttpGet(port, "/health");
    EXPECT_EQ(health.Status, 200);
    EXPECT_EQ(health.Body, "ok\n");
    const auto metrics = test::HttpGet(port, "/metrics");
    EXPECT_NE(metrics.Body.find("\nsarvonite_pending_rows{archive=\"" + a + "\"} 2\n"), std::string::npos) << metrics.Body;
    EXPECT_NE(test::HttpGet(port, "/").Body.find("<html"), std::string::npos);
    EXPECT_EQ(test::HttpRequest("127.0.0.1", port, "POST", "/").Status, 405);
    test::WriteFile(dir / "release", "");
    ASSERT_TRUE(test::WaitUntil([&] { return Runs().size() == 2; })) << Out();
    EndWithEscape(*service);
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
    EXPECT_EQ(Out(), ClientLine("fbclient.dll") + test::LoadingText + "1\r\n- Utente 1, ditta A1\r\n" + Prompt);
}

// A gds32.dll that older archive software left, too old to have fb_interpret: the program says
// why it passes it over, and publishes through fbclient.dll.
TEST_F(WindowsService, AGds32DllThatLacksAnEntryPointIsPassedOverForFbclientDllWithOneLineSayingWhy) {
    const std::string a = Archive("a");
    CreateUsers({{1, "A1", "ATTIVO", a}});
    WindowsTool();
    std::filesystem::rename(dir / "gds32.dll", dir / "fbclient.dll");
    std::filesystem::copy_file(FBuild + "tests/sarvonite_test_ancientclient.dll", dir / "gds32.dll");
    auto service = Run();
    EndWithEscape(*service);
    EXPECT_EQ(Out(), "Libreria client Firebird " + WindowsPath(dir / "gds32.dll") + " scartata: non ha fb_interpret\r\n" +
                         ClientLine("fbclient.dll") + test::LoadingText + "1\r\n- Utente 1, ditta A1\r\n" + Prompt);
}

// A 2.5 client, which a server of 3.0 or later rejects: its version is named at the start, and
// the failure says what the server wants of it.
TEST_F(WindowsService, AClientOlderThanThreeThatIsRejectedIsNamedWithItsVersionAndTheFailureSaysWhy) {
    CreateUsers({});
    WindowsTool();
    std::filesystem::remove(dir / "gds32.dll");
    std::filesystem::copy_file(FBuild + "tests/sarvonite_test_oldclient.dll", dir / "gds32.dll");
    auto service = Run();
    EndWithEscape(*service);
    const std::string out = Out();
    EXPECT_EQ(out.rfind(test::ClientLine(WindowsPath(dir / "gds32.dll"), "WI-V2.5.9.27139 Firebird 2.5") +
                            "Fallita connessione USER.FDB\r\nconnection rejected by remote interface\r\n",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("\r\nIl client Firebird WI-V2.5.9.27139 Firebird 2.5 "), std::string::npos) << out;
    EXPECT_NE(out.find(" alla 3.0: un server 3.0 o successivo lo accetta solo se il suo firebird.conf ammette "
                       "l'autenticazione Legacy_Auth e non obbliga alla cifratura (WireCrypt); altrimenti serve un "
                       "client 3.0 o successivo\r\n"),
              std::string::npos)
        << out;
}

// Standard output a full device: the loss is said once on standard error, with Windows' code,
// and the start ends with status 1.
TEST_F(WindowsService, AStartWhoseLinesCannotBeWrittenSaysSoOnStandardErrorAndEndsWithStatusOne) {
    const std::string a = Archive("a", {1});
    CreateUsers({{1, "A1", "ATTIVO", a}});
    WindowsTool({.marks = {{1, a}}});
    const std::string command = "cd " + test::ShellQuote(dir.Path()) + " && WINEDLLOVERRIDES=explorer.exe=d " +
                                test::ShellQuote(SARVONITE_WINE_RUN) + " " + test::ShellQuote(dir / "sarvonite.exe") +
                                " < /dev/null > /dev/full 2> " + test::ShellQuote(dir / "err");
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const std::string said = test::ReadFile(dir / "err");
    EXPECT_EQ(test::Count(said, "Sarvonite: righe non scritte su standard output: I/O error 112 ("), 1u) << said;
}

// Standard output a pipe whose reader goes once the first run is shown: every row is still
// published, and the loss is said once on standard error.
TEST_F(WindowsService, AfterTheReaderOfItsOutputHasGoneEveryRowIsStillPublished) {
    const std::string a = Archive("a", {1});
    CreateUsers({{1, "A1", "ATTIVO", a}});
    WindowsTool({.marks = {{1, a}}});
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    const int reader = open((dir / "pipe").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    const std::string command = "cd " + test::ShellQuote(dir.Path()) + " && WINEDLLOVERRIDES=explorer.exe=d exec " +
                                test::ShellQuote(SARVONITE_WINE_RUN) + " " + test::ShellQuote(dir / "sarvonite.exe") +
                                " < /dev/null > " + test::ShellQuote(dir / "pipe") + " 2> " + test::ShellQuote(dir / "err");
    test::WriteScript(dir / "run-to-pipe", command + "\n");
    test::Detached service(dir / "run-to-pipe", dir.Path(), test::Detached::Input::Null, dir / "out");
    std::string shown;
    ASSERT_TRUE(test::WaitUntil([&] {
        char buffer[4096];
        const ssize_t got = read(reader, buffer, sizeof buffer);
        if (got > 0) shown.append(buffer, static_cast<size_t>(got));
        return shown.find(" PUBBLICAFOTO 1\r\n") != std::string::npos;
    })) << shown;
    close(reader);
    test::ExecSql(a, {"INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (2, 'ALBUM')",
                      "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (3, 'ALBUM')"});
    ASSERT_TRUE(test::WaitUntil([&] { return Runs().size() == 3; })) << test::ReadFile(dir / "err");
    EXPECT_EQ(Runs(), (std::vector<std::string>{"1|A1|PUBBLICAFOTO|1", "1|A1|PUBBLICAFOTO|2", "1|A1|PUBBLICAFOTO|3"}));
    const std::string said = test::ReadFile(dir / "err");
    EXPECT_EQ(test::Count(said, "Sarvonite: righe non scritte su standard output: I/O error "), 1u) << said;
    // Without a console Wine passes the program no stop request: it ends with the process here.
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

const std::string Waiting = "Arresto in attesa della fine della pubblicazione in corso\r\n";

using test::Count;

// A company that no ANSI or OEM code page holds whole (Ł, ź), stored in UTF-8 columns, reaches
// the tool exactly (the command line goes to CreateProcessW in UTF-16) and a console whole (as
// UTF-16, whatever its code page).
TEST_F(WindowsService, TextThatNoCodePageHoldsReachesTheToolAndTheConsoleWhole) {
    const std::string ditta = "Łódź";
    const std::string a = Archive("a", {1});
    std::string ddl = test::ReadFile(test::SourceFile("db/user.sql"));
    for (const std::string column : {"DITTA       VARCHAR(30)", "INTESTAZIONE  VARCHAR(30)"}) {
        ddl.replace(ddl.find(column), column.size(), column + " CHARACTER SET UTF8");
    }
    test::CreateDatabase(dir / "user.fdb", {},
                         ddl + "INSERT INTO UTENTI (CODICE, DITTA) VALUES (1, " + test::SqlQuote(ditta) + ");\n" +
                             "INSERT INTO TABSOFTDES VALUES (1, " + test::SqlQuote(ditta) + ", 'SARVONITE', 'ATTIVO');\n" +
                             "INSERT INTO TABSOFTDES VALUES (1, " + test::SqlQuote(ditta) + ", 'Archivio', " +
                             test::SqlQuote(a) + ");\n");
    test::WriteFile(dir / "ParametriTolvane.ini", "[CONFIG]\r\nPercorsoDatabase=" + dir / "user.fdb" + "\r\n");
    WindowsTool({.marks = {{1, a}}});
    auto service = RunOnConsole();
    ASSERT_TRUE(test::WaitUntil([&] { return Runs().size() == 1; })) << Shown(*service);
    ASSERT_TRUE(test::WaitUntil([&] { return Shown(*service).find(Prompt) != std::string::npos; })) << Shown(*service);
    service->Type(Esc);
    ASSERT_TRUE(service->Ended(BoundSeconds)) << Shown(*service);
    EXPECT_EQ(test::ReadLines(dir / "args"), (std::vector<std::string>{"1", ditta, "PUBBLICAFOTO", "1"}));
    const std::string shown = Shown(*service);
    EXPECT_NE(shown.find(Loading + "1\r\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("- Utente 1, ditta " + ditta + "\r\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" 1 " + ditta + " PUBBLICAFOTO 1\r\n"), std::string::npos) << shown;
}

// A server that never answers (a loopback listener that accepts and stays silent) and a real
// server frozen with SIGSTOP hold up only their own archives; ESC ends the program in bounded
// time. The listener and the servers are Linux processes, which the program reaches through
// the stand-in client as it reaches any server.
TEST_F(WindowsService, ASilentOrFrozenServerHoldsUpNoOtherArchiveAndEscapeEndsItInBoundedTime) {
    test::SilentListener silent;
    test::ScopedEnv password("ISC_PASSWORD", test::FirebirdServer::Password);
    test::FirebirdServer served({{"archivio", Archive("served", {3})}});
    const std::string a = Archive("a", {1});
    // Archives reached through a "dati.ini" beside them, named as the program sees its folders.
    auto through = [&](const std::string& AName, const std::string& AHost) {
        std::filesystem::create_directory(dir / AName);
        test::WriteFile(dir / AName + "/dati.ini", "[CONFIG]\r\nNome Server=" + AHost + "\r\nAlias=archivio\r\n");
        std::string path = "Z:" + dir / AName + "/archivio.fdb";
        std::replace(path.begin(), path.end(), '/', '\\');
        return path;
    };
    CreateUsers({{1, "A1", "ATTIVO", a},
                 {2, "B2", "ATTIVO", through("quiet", silent.Host())},
                 {3, "C3", "ATTIVO", through("c", served.Host())}});
    // Row 3 stays pending: it is published at every pass of its server.
    WindowsTool({.marks = {{1, a}}});
    auto runsOf = [&](const std::string& ARun) {
        const auto runs = Runs();
        return static_cast<size_t>(std::count(runs.begin(), runs.end(), ARun));
    };
    auto service = Run();
    ASSERT_TRUE(test::WaitUntil([&] { return Out().find(Prompt) != std::string::npos; })) << Out();
    EXPECT_EQ(Out().rfind(Loading + "2\r\n- Utente 1, ditta A1\r\n- Utente 3, ditta C3\r\n", 0), 0u) << Out();
    ASSERT_TRUE(test::WaitUntil([&] { return runsOf("1|A1|PUBBLICAFOTO|1") == 1 && runsOf("3|C3|PUBBLICAFOTO|3") >= 2; }))
        << Out();
    kill(served.Pid(), SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const size_t whileFrozen = runsOf("3|C3|PUBBLICAFOTO|3");
    test::ExecSql(a, {"INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (12, 'ALBUM')"});
    EXPECT_TRUE(test::WaitUntil([&] { return runsOf("1|A1|PUBBLICAFOTO|12") == 1; })) << Out();
    EXPECT_LE(runsOf("3|C3|PUBBLICAFOTO|3"), whileFrozen + 1);
    kill(served.Pid(), SIGCONT);
    EXPECT_TRUE(test::WaitUntil([&] { return runsOf("3|C3|PUBBLICAFOTO|3") >= whileFrozen + 2; })) << Out();
    // Frozen again, mid-poll, and the silent archive still opening: ESC waits for neither.
    kill(served.Pid(), SIGSTOP);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    service->Type(Esc);
    const bool ended = service->Ended(8);
    kill(served.Pid(), SIGCONT);
    ASSERT_TRUE(ended) << Out();
    const int status = service->Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Ctrl+C typed at Wine's console reaches the program as the console's control event. (Wine
// cannot raise the others here: GenerateConsoleCtrlEvent fails, and a closed terminal ends
// Wine's processes by SIGHUP.)
class WindowsCtrlC : public WindowsService {
protected:
    // The program started on rows 1 and 2 of user 1, Ctrl+C typed while the tool runs row 1
    // (until "release" is written), and the stop said.
    void CtrlCDuringARun(std::unique_ptr<PtyProcess>& AService) {
        const std::string a = Archive("a", {1, 2});
        CreateUsers({{1, "A1", "ATTIVO", a}});
        WindowsTool({.started = dir / "started", .release = dir / "release", .ended = dir / "ended"});
        AService = Run();
        ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(dir / "started"); })) << Out();
        AService->Type("\x03");
        ASSERT_TRUE(test::WaitUntil([&] { return Out().find(Waiting) != std::string::npos; })) << Out();
    }
};

TEST_F(WindowsCtrlC, CtrlCStopsItInOrderAfterTheRunUnderWay) {
    std::unique_ptr<PtyProcess> service;
    ASSERT_NO_FATAL_FAILURE(CtrlCDuringARun(service));
    EXPECT_FALSE(service->Ended(0.5));
    test::WriteFile(dir / "release", "");
    ASSERT_TRUE(service->Ended(BoundSeconds)) << Out();
    const int status = service->Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::ReadLines(dir / "ended"), std::vector<std::string>{"ended"});
    EXPECT_EQ(Runs(), std::vector<std::string>{"1|A1|PUBBLICAFOTO|1"});
}

// A second Ctrl+C during the stop ends the program at once, without the libraries' exit code
// (which could wait for a thread inside the database client), and not with status 0.
TEST_F(WindowsCtrlC, ASecondCtrlCEndsItAtOnce) {
    std::unique_ptr<PtyProcess> service;
    ASSERT_NO_FATAL_FAILURE(CtrlCDuringARun(service));
    service->Type("\x03");
    ASSERT_TRUE(service->Ended(BoundSeconds)) << Out();
    const int status = service->Wait();
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status << "\n" << Out() << test::ReadFile(dir / "err");
    EXPECT_NE(WEXITSTATUS(status), 0);
    test::WriteFile(dir / "release", "");
}

// A run past the limit is ended with the process it started, both in its job; the other user's
// row goes next, and the row left pending comes back.
TEST_F(WindowsService, ARunPastTheLimitIsEndedWithTheProcessItStartedAndItsRowComesBackAfterTheOtherUsersRow) {
    const std::string a = Archive("a", {1});
    const std::string b = Archive("b", {2});
    CreateUsers({{1, "A1", "ATTIVO", a}, {2, "B2", "ATTIVO", b}});
    Settings("Tempo Massimo Pubblicazione=2\r\n");
    WindowsTool({.hangs = {1}, .pids = dir / "pids", .marks = {{2, b}}});
    auto service = Run();
    ASSERT_TRUE(test::WaitUntil([&] { return Hung().size() == 1; })) << Out();
    const HungRun first = Hung()[0];
    // Both are there to be ended, unless the limit came first.
    const bool endedEarly = WindowsEnded(first);
    EXPECT_TRUE(!endedEarly || OutHas("interrotta")) << first.tool << " " << first.child;
    ASSERT_TRUE(test::WaitUntil([&] { return Hung().size() == 2; })) << Out();
    EXPECT_TRUE(test::WaitUntil([&] { return WindowsEnded(first); })) << first.tool << " " << first.child;
    EXPECT_EQ(Runs(), (std::vector<std::string>{"1|A1|PUBBLICAFOTO|1", "2|B2|PUBBLICAFOTO|2", "1|A1|PUBBLICAFOTO|1"}));
    // ESC during the second run, which the limit ends too.
    EndWithEscape(*service);
    const HungRun second = Hung()[1];
    EXPECT_TRUE(test::WaitUntil([&] { return WindowsEnded(second); })) << second.tool << " " << second.child;
    EXPECT_EQ(Runs().size(), 3u);

    EXPECT_TRUE(test::TwiceEndedAtTheLimit(
        Out(), [&](int32_t AUser, const std::string& ADitta, int32_t AId) { return Command(AUser, ADitta, AId); },
        Loading));
}

// ESC, and Ctrl+C (the console's control event), during a run that the limit ends: the program
// waits for the run until then, and ends with status 0.
TEST_F(WindowsService, AStopDuringARunThatTheLimitEndsWaitsForTheLimitAndEndsWithStatusZero) {
    const std::string a = Archive("a", {1, 2});
    CreateUsers({{1, "A1", "ATTIVO", a}});
    Settings("Tempo Massimo Pubblicazione=2\r\n");
    WindowsTool({.hangs = {1}, .pids = dir / "pids"});
    const struct {
        std::string key;
        std::string said;  // what the stop request says
    } cases[] = {{Esc, ""}, {"\x03", Waiting}};
    for (const auto& c : cases) {
        auto service = Run();
        ASSERT_TRUE(test::WaitUntil([&] { return Hung().size() == 1 && OutHas(Prompt); })) << Out();
        service->Type(c.key);
        ASSERT_TRUE(service->Ended(BoundSeconds)) << Out();
        const int status = service->Wait();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const HungRun run = Hung()[0];
        EXPECT_TRUE(test::WaitUntil([&] { return WindowsEnded(run); })) << run.tool << " " << run.child;
        EXPECT_EQ(Runs(), std::vector<std::string>{"1|A1|PUBBLICAFOTO|1"});
        std::vector<long> seconds;
        const std::string out = test::WithSecondsAsN(Out(), seconds);
        const std::string head = Loading + "1\r\n- Utente 1, ditta A1\r\n";
        const std::string end = c.said + test::InterruptedLine(1, 1);
        const std::string command = Command(1, "A1", 1);
        EXPECT_TRUE(out == head + Prompt + command + end || out == head + command + Prompt + end) << out;
        // Ended at the limit, not at the stop request.
        ASSERT_EQ(seconds.size(), 1u) << out;
        EXPECT_GE(seconds[0], 2) << out;
        EXPECT_LT(seconds[0], 10) << out;
        // The next case starts afresh.
        for (const char* file : {"pids", "runs", "out"}) std::filesystem::remove(dir / file);
    }
}

// A row left pending comes back after pauses that double up to the cap, said once each, while a
// new row of another user goes at its archive's next pass.
TEST_F(WindowsService, ARowLeftPendingComesBackAfterPausesWhileANewRowOfAnotherUserGoesAtOnce) {
    const std::string a = Archive("a", {1});
    const std::string b = Archive("b");
    CreateUsers({{1, "A1", "ATTIVO", a}, {2, "B2", "ATTIVO", b}});
    Settings("Attesa Massima Ripubblicazione=4\r\n");
    WindowsTool({.marks = {{2, b}}, .exitCode = 1});
    auto runsOf = [&](const std::string& ARun) {
        const auto runs = Runs();
        return static_cast<size_t>(std::count(runs.begin(), runs.end(), ARun));
    };
    const std::string row = "1|A1|PUBBLICAFOTO|1";
    const std::string capped = "Riga 1 dell'utente 1 ancora in attesa: un nuovo tentativo ogni 4 s\r\n";
    auto service = Run();
    // At 0, 0.5, 1.5 and 3.5 s, then the cap is said; the next at 7.5 s.
    ASSERT_TRUE(test::WaitUntil([&] { return OutHas(capped); })) << Out();
    test::ExecSql(b, {"INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (5, 'ALBUM')"});
    ASSERT_TRUE(test::WaitUntil([&] { return runsOf("2|B2|PUBBLICAFOTO|5") == 1; })) << Out();
    EXPECT_EQ(runsOf(row), 4u);
    EndWithEscape(*service);
    const std::string out = Out();
    const std::string waiting = "Riga 1 dell'utente 1 lasciata in attesa dal programma: nuovo tentativo fra 1 s\r\n";
    const std::string command = Command(1, "A1", 1);
    EXPECT_EQ(Count(out, "Riga "), 2u) << out;
    // Said between the second run of the row and the third.
    EXPECT_EQ(Count(out.substr(0, out.find(waiting)), command), 2u) << out;
    EXPECT_EQ(Count(out, waiting + command), 1u) << out;
    EXPECT_EQ(Count(out, capped), 1u) << out;
    EXPECT_LT(out.find(waiting), out.find(capped)) << out;
}

// The service manager's prefix: one of its own, beside the prefix that SARVONITE_WINEPREFIX
// names. Wine hands a pending service start to whichever program of its server first opens the
// manager's control pipe, so a console sarvonite.exe of a test running alongside would take it.
std::string ServicePrefix() { return std::string(std::getenv("SARVONITE_WINEPREFIX")) + "-services"; }

// The output of "wine-run AArguments" in the service manager's prefix; its exit status in AStatus.
std::string WineRun(const std::string& AArguments, int* AStatus = nullptr) {
    // sc says why a request failed only on Wine's error channel. The service manager that
    // "--init" starts hands its environment to the service: not this program's engine folder.
    const std::string command = "env -u FIREBIRD -u FIREBIRD_LOCK SARVONITE_WINEPREFIX=" +
                                test::ShellQuote(ServicePrefix()) + " WINEDEBUG=-all,err+sc " +
                                test::ShellQuote(SARVONITE_WINE_RUN) + " " + AArguments + " 2>&1";
    std::string output;
    int status = -1;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        for (size_t read; (read = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, read);
        status = pclose(pipe);
    }
    if (AStatus) *AStatus = status;
    return output;
}

// What Wine's "sc" answers.
std::string Sc(const std::string& AArguments, int* AStatus = nullptr) {
    return WineRun(test::ShellQuote(ServicePrefix() + "/drive_c/windows/system32/sc.exe") + " " + AArguments, AStatus);
}

// The state that "sc query" gives: "RUNNING", "STOP_PENDING", "STOPPED"...
std::string ServiceState(const std::string& AQuery) {
    const size_t at = AQuery.find("STATE");
    if (at == std::string::npos) return "";
    const size_t name = AQuery.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ", AQuery.find(':', at));
    return AQuery.substr(name, AQuery.find_first_of(" \r\n", name) - name);
}

// The program registered with Wine's service manager, under the name it gives itself; one test,
// since the prefix has one service of that name. A service lives only while its wineserver
// does: the prefix's is kept running from the registration to the end.
class RegisteredService {
public:
    explicit RegisteredService(const std::string& AProgram) {
        FAnswer = WineRun("--init", &FCreated);
        if (FCreated != 0) return;
        std::string program = "Z:" + AProgram;
        std::replace(program.begin(), program.end(), '/', '\\');
        Sc("delete Sarvonite");
        FAnswer = Sc("create Sarvonite binPath= " + test::ShellQuote(program), &FCreated);
    }
    ~RegisteredService() {
        Sc("stop Sarvonite");
        test::WaitUntil([] { return ServiceState(Sc("query Sarvonite")) == "STOPPED"; });
        Sc("delete Sarvonite");
        WineRun("--stop");
    }
    bool Created() const { return FCreated == 0; }
    const std::string& Answer() const { return FAnswer; }
    static std::string State() { return ServiceState(Sc("query Sarvonite")); }

private:
    int FCreated = -1;
    std::string FAnswer;
};

TEST_F(WindowsService, AsAServiceItReportsAStartThatCannotPublishAndOtherwisePublishesAndStopsAfterTheRunUnderWay) {
    if (!std::getenv("SARVONITE_WINEPREFIX")) GTEST_SKIP() << "SARVONITE_WINEPREFIX names no Wine prefix";
    RegisteredService service(dir / "sarvonite.exe");
    ASSERT_TRUE(service.Created()) << service.Answer();

    // No settings file: the start fails, and the manager hears it as the program's exit code.
    // The log is in the folder for programs' data, which the service's account may write.
    WindowsTool({.started = dir / "started", .release = dir / "release", .ended = dir / "ended"});
    const std::string dataLog = ServicePrefix() + "/drive_c/ProgramData/Sarvonite/Sarvonite.log";
    std::filesystem::remove(dataLog);
    const std::string answer = Sc("start Sarvonite");
    EXPECT_TRUE(test::WaitUntil([&] { return RegisteredService::State() == "STOPPED"; }));
    const std::string failed = answer + Sc("query Sarvonite");
    // ERROR_SERVICE_SPECIFIC_ERROR, and the program's own code.
    EXPECT_NE(failed.find("WIN32_EXIT_CODE    : 1066"), std::string::npos) << failed;
    EXPECT_NE(failed.find("SERVICE_EXIT_CODE  : 1 "), std::string::npos) << failed;
    std::string settings = "Z:" + dir / "ParametriTolvane.ini";
    std::replace(settings.begin(), settings.end(), '/', '\\');
    EXPECT_NE(test::ReadFile(dataLog).find(" File \"" + settings + "\" non trovato\r\n"), std::string::npos)
        << test::ReadFile(dataLog);
    std::filesystem::remove(dataLog);
    EXPECT_FALSE(std::filesystem::exists(dir / "Sarvonite.log"));

    // The service's engine runs in its default mode, which keeps the archive to itself: the
    // tool leaves the row pending, and nothing else opens the databases while it runs.
    const std::string a = Archive("a", {1, 2});
    CreateUsers({{1, "A1", "ATTIVO", a}});
    // The log in a folder of the settings, relative to the program's.
    Settings("Cartella Log=logs\r\n");
    const std::string started = Sc("start Sarvonite");
    ASSERT_TRUE(test::WaitUntil([&] { return std::filesystem::exists(dir / "started"); }))
        << started << Sc("query Sarvonite");
    EXPECT_EQ(RegisteredService::State(), "RUNNING");
    Sc("stop Sarvonite");
    // The run under way goes on; the manager hears that the stop is pending.
    EXPECT_EQ(RegisteredService::State(), "STOP_PENDING");
    test::WriteFile(dir / "release", "");
    EXPECT_TRUE(test::WaitUntil([&] { return RegisteredService::State() == "STOPPED"; }));
    const std::string stopped = Sc("query Sarvonite");
    EXPECT_NE(stopped.find("WIN32_EXIT_CODE    : 0"), std::string::npos) << stopped;
    EXPECT_EQ(test::ReadLines(dir / "ended"), std::vector<std::string>{"ended"});
    EXPECT_EQ(Runs(), std::vector<std::string>{"1|A1|PUBBLICAFOTO|1"});

    // Each line of the log begins with the local date and time.
    EXPECT_FALSE(std::filesystem::exists(dataLog));
    std::vector<std::string> lines = test::ReadLines(dir / "logs/Sarvonite.log");
    // No prompt: a service has no keyboard.
    ASSERT_EQ(lines.size(), 5u) << test::ReadFile(dir / "logs/Sarvonite.log");
    const std::string command = Command(1, "A1", 1);
    const std::string client = ClientLine();
    const std::string expected[] = {client.substr(0, client.size() - 2), test::LoadingText + "1", "- Utente 1, ditta A1",
                                    command.substr(0, command.size() - 2), Waiting.substr(0, Waiting.size() - 2)};
    for (std::string line : lines) {
        ASSERT_EQ(line.back(), '\r') << line;
        line.pop_back();
        ASSERT_GT(line.size(), 20u) << line;
        for (size_t i = 0; i < 20; ++i) {
            const char mark = i == 4 || i == 7 ? '-' : i == 10 || i == 19 ? ' ' : i == 13 || i == 16 ? ':' : '0';
            EXPECT_TRUE(mark == '0' ? std::isdigit(static_cast<unsigned char>(line[i])) != 0 : line[i] == mark) << line;
        }
        EXPECT_NE(std::find(std::begin(expected), std::end(expected), line.substr(20)), std::end(expected)) << line;
    }
}

}  // namespace
}  // namespace sarvonite
