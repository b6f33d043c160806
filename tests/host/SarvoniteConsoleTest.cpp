// The real program when its console misbehaves: output nobody reads, job control, keys typed
// ahead, texts with control characters, signals of faults.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "ConsoleTexts.h"
#include "InstallProgram.h"
#include "support/Files.h"
#include "support/Pty.h"
#include "support/ServiceFolder.h"

namespace sarvonite {
namespace {

using test::PtyProcess;

using test::Esc;
using test::Loading;
using test::Prompt;
constexpr int BoundMs = 30000;

// The program started as a job-control shell starts a job: a stand-in for the shell leads the
// session of a terminal of its own, and the program runs in a process group of its own, the
// terminal's foreground group, so that Ctrl+Z stops it. Standard input and error are the
// terminal; standard output is the terminal or AStdout.
class Job {
public:
    Job(const std::string& AProgram, const std::string& AFolder, int AStdout = -1) {
        const int slave = test::OpenPty(FMaster);
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        FShell = fork();
        if (FShell < 0) throw std::runtime_error("fork failed");
        if (FShell == 0) {
            // Only async-signal-safe calls from here on.
            setsid();
            ioctl(slave, TIOCSCTTY, 0);
            pid_t program = fork();
            if (program == 0) {
                // As a shell does: the terminal is handed over before the program runs.
                signal(SIGTTOU, SIG_IGN);
                setpgid(0, 0);
                tcsetpgrp(slave, getpid());
                signal(SIGTTOU, SIG_DFL);
                dup2(slave, STDIN_FILENO);
                dup2(AStdout >= 0 ? AStdout : slave, STDOUT_FILENO);
                dup2(slave, STDERR_FILENO);
                closefrom(STDERR_FILENO + 1);
                if (chdir(AFolder.c_str()) != 0) _exit(126);
                execl(AProgram.c_str(), AProgram.c_str(), static_cast<char*>(nullptr));
                _exit(127);
            }
            setpgid(program, program);
            (void)!write(report[1], &program, sizeof program);
            int status = 0;
            while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
            }
            (void)!write(report[1], &status, sizeof status);
            _exit(0);
        }
        close(slave);
        close(report[1]);
        FReport = report[0];
        if (read(FReport, &FPid, sizeof FPid) != sizeof FPid) throw std::runtime_error("the program did not start");
    }

    ~Job() {
        if (!FEnded) kill(FPid, SIGKILL);
        waitpid(FShell, nullptr, 0);
        close(FReport);
        close(FMaster);
    }

    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    pid_t Pid() const { return FPid; }

    void Type(const std::string& ABytes) {
        if (write(FMaster, ABytes.data(), ABytes.size()) != static_cast<ssize_t>(ABytes.size())) {
            throw std::runtime_error("cannot type at the terminal");
        }
    }

    bool WaitForOutput(const std::string& AText) {
        return test::WaitUntil([&] {
            Drain(20);
            return FOutput.find(AText) != std::string::npos;
        });
    }

    const std::string& Output() {
        while (Drain(50)) {
        }
        return FOutput;
    }

    struct termios Mode() const {
        struct termios mode {};
        tcgetattr(FMaster, &mode);
        return mode;
    }

    // What a shell does with the terminal when it takes it back.
    void SetMode(const struct termios& AMode) { tcsetattr(FMaster, TCSANOW, &AMode); }

    bool Stopped() const {
        const std::string stat = test::ReadFile("/proc/" + std::to_string(FPid) + "/stat");
        const size_t end = stat.rfind(')');
        return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] == 'T';
    }

    // The wait status of the ended program (waits within a generous bound).
    int Wait() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(BoundMs);
        while (!FEnded) {
            pollfd report{FReport, POLLIN, 0};
            if (poll(&report, 1, 10) == 1) {
                if (read(FReport, &FStatus, sizeof FStatus) != sizeof FStatus) throw std::runtime_error("no status");
                FEnded = true;
                break;
            }
            Drain(0);
            if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("the program did not end:\n" + FOutput);
        }
        Output();
        return FStatus;
    }

private:
    bool Drain(int ATimeoutMs) {
        pollfd input{FMaster, POLLIN, 0};
        if (poll(&input, 1, ATimeoutMs) <= 0) return false;
        char buffer[4096];
        ssize_t count = read(FMaster, buffer, sizeof buffer);
        if (count <= 0) return false;
        FOutput.append(buffer, static_cast<size_t>(count));
        return true;
    }

    int FMaster = -1;
    int FReport = -1;
    pid_t FShell = 0;
    pid_t FPid = 0;
    bool FEnded = false;
    int FStatus = 0;
    std::string FOutput;
};

class ServiceConsole : public ::testing::Test, public test::ServiceFolder {
protected:
    void SetUp() override {
        test::InstallProgram(dir);
    }

    std::string Program() { return dir / "sarvonite"; }

    std::string Command(int32_t AUser, const std::string& ADitta, int32_t AId) {
        return "\"" + dir / "DariziziRodor.exe" + "\" " + std::to_string(AUser) + " " + ADitta + " PUBBLICAFOTO " +
               std::to_string(AId) + "\r\n";
    }
};

// Nobody would learn what it does: it ends in order, with status 1 for what started it.
TEST_F(ServiceConsole, OutputThatNobodyReadsEndsTheServiceInOrderWithStatusOne) {
    const struct {
        const char* name;
        bool settings;
    } cases[] = {{"empty roster", true}, {"missing settings file", false}};
    for (const auto& c : cases) {
        if (c.settings) CreateUsers({});
        else std::filesystem::remove(dir / "ParametriTolvane.ini");
        Tool();
        int output[2];
        ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
        close(output[0]);
        Job service(Program(), dir.Path(), output[1]);
        close(output[1]);
        int status = service.Wait();
        ASSERT_TRUE(WIFEXITED(status)) << c.name << ": " << status;
        EXPECT_EQ(WEXITSTATUS(status), 1) << c.name;
        EXPECT_TRUE(test::SameMode(service.Mode(), test::InitialPtyMode())) << c.name;
    }
}

TEST_F(ServiceConsole, FaultSignalsRestoreTheTerminalAndEndTheProcess) {
    CreateUsers({});
    Tool();
    for (int signal : {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGUSR2, SIGALRM}) {
        PtyProcess service(Program(), dir.Path());
        ASSERT_TRUE(service.WaitForOutput(Prompt));
        EXPECT_FALSE(test::SameMode(service.Mode(), test::InitialPtyMode()));
        kill(service.Pid(), signal);
        int status = service.Wait();
        ASSERT_TRUE(WIFSIGNALED(status)) << signal << ": " << status;
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_TRUE(test::SameMode(service.Mode(), test::InitialPtyMode())) << signal;
    }
}

TEST_F(ServiceConsole, CtrlZOrSigstopStopsTheJobAndFgSetsTheServiceModeAgain) {
    CreateUsers({});
    Tool();
    Job service(Program(), dir.Path());
    ASSERT_TRUE(service.WaitForOutput(Prompt)) << service.Output();
    const struct termios serviceMode = service.Mode();
    ASSERT_FALSE(test::SameMode(serviceMode, test::InitialPtyMode()));
    const struct {
        const char* name;
        std::string keys;  // none: SIGSTOP, which reaches no handler, so the mode stays as it was
    } stops[] = {{"Ctrl+Z", "\x1a"}, {"Ctrl+Z again", "\x1a"}, {"SIGSTOP", ""}};
    for (const auto& stop : stops) {
        if (stop.keys.empty()) kill(service.Pid(), SIGSTOP);
        else service.Type(stop.keys);
        ASSERT_TRUE(test::WaitUntil([&] { return service.Stopped(); })) << stop.name;
        if (!stop.keys.empty()) {
            EXPECT_TRUE(test::SameMode(service.Mode(), test::InitialPtyMode())) << stop.name;
        }
        // The shell takes the terminal back in its own mode, then "fg" continues the job: the
        // service's mode is back before any key is typed.
        service.SetMode(test::InitialPtyMode());
        kill(-service.Pid(), SIGCONT);
        ASSERT_TRUE(test::WaitUntil([&] { return test::SameMode(service.Mode(), serviceMode); })) << stop.name;
    }
    service.Type(Esc);
    int status = service.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(test::SameMode(service.Mode(), test::InitialPtyMode()));
    EXPECT_EQ(service.Output(), Loading + "0\r\n" + Prompt);
}

// A user database "on a server" that accepts the connection and answers nothing until the
// test lets it go: the loading lasts as long as the test wants.
class SilentServer {
public:
    SilentServer() {
        FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (FListener < 0 || bind(FListener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(FListener, 4) != 0 || getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen");
        }
        FPort = ntohs(address.sin_port);
    }
    ~SilentServer() {
        if (FClient >= 0) close(FClient);
        close(FListener);
    }
    int Port() const { return FPort; }
    bool Accept() {
        pollfd waiting{FListener, POLLIN, 0};
        if (poll(&waiting, 1, BoundMs) != 1) return false;
        FClient = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
        return FClient >= 0;
    }
    // The connection fails.
    void Hangup() {
        close(FClient);
        FClient = -1;
        close(FListener);
        FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    }

private:
    int FListener = -1;
    int FClient = -1;
    int FPort = 0;
};

// The cases side by side, each a program of its own in a folder of its own.
TEST_F(ServiceConsole, KeysTypedWhileLoadingAreToldApartByTheirBytes) {
    struct Case {
        std::string keys;
        bool endsTheWait;
        test::ServiceFolder folder{};
        SilentServer server{};
        std::unique_ptr<PtyProcess> service{};
    };
    Case cases[] = {
        {"\x1bx", true},                // ESC, then a letter
        {"\x1b\x1b", true},             // ESC twice
        {"ab\x1b", true},               // ESC last
        {"\x1b[A\x1b" "1", true},       // an arrow, then ESC and a digit
        {"\x1b[A\x1bOP\x1b[15~", false},  // an arrow, F1, F5
    };
    for (auto& c : cases) {
        c.folder.Tool();
        test::WriteFile(c.folder.dir / "ParametriTolvane.ini",
                        "[CONFIG]\r\nNome Server=127.0.0.1/" + std::to_string(c.server.Port()) + "\r\nAlias=utenti\r\n");
        c.service = std::make_unique<PtyProcess>(test::InstallProgram(c.folder.dir), c.folder.dir.Path());
    }
    // The keys arrive while the program waits for the user database.
    for (auto& c : cases) {
        ASSERT_TRUE(c.server.Accept()) << c.service->Output();
        c.service->Type(c.keys);
        c.server.Hangup();
    }
    for (auto& c : cases) {
        PtyProcess& service = *c.service;
        ASSERT_TRUE(service.WaitForOutput(Prompt)) << service.Output();
        if (!c.endsTheWait) {
            EXPECT_FALSE(service.Ended(0.5)) << c.keys;
            service.Type(Esc);
        }
    }
    for (auto& c : cases) {
        PtyProcess& service = *c.service;
        ASSERT_TRUE(service.Ended(BoundMs / 1000.0)) << ::testing::PrintToString(c.keys) << "\n" << service.Output();
        int status = service.Wait();
        ASSERT_TRUE(WIFEXITED(status)) << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const std::string out = service.Output();
        EXPECT_EQ(out.rfind(test::ClientLine() + "Fallita connessione USER.FDB\r\n", 0), 0u) << out;
        EXPECT_EQ(out.substr(out.size() - Prompt.size()), Prompt) << out;
        EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    }
}

TEST_F(ServiceConsole, ControlCharactersOfTheDatabaseAreShownAsQuestionMarks) {
    const std::string a = Archive("a", {1});
    // A window title, a colour, a carriage return, C1 controls (U+0085, U+009B) and DEL.
    const std::string ditta = "A\x1b]0;titolo\x07" "B\x1b[31mC\rD\xc2\x85" "E\xc2\x9b" "2J\x7f" "F";
    const std::string shown = "A?]0;titolo?B?[31mC?D?E?2J?F";
    CreateUsers({{1, ditta, "ATTIVO", a}});
    MarkingTool({{1, a}});
    PtyProcess service(Program(), dir.Path());
    ASSERT_TRUE(service.WaitForOutput(Command(1, shown, 1))) << service.Output();
    ASSERT_TRUE(service.WaitForOutput(Prompt)) << service.Output();
    ASSERT_TRUE(test::WaitUntil([&] { return Runs().size() == 1; }));
    service.Type(Esc);
    int status = service.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string out = service.Output();
    EXPECT_EQ(out.rfind(Loading + "1\r\n- Utente 1, ditta " + shown + "\r\n", 0), 0u) << out;
    EXPECT_EQ(out.find_first_of(std::string("\x1b\x07\x7f", 3)), std::string::npos) << out;
    // The tool still gets the company as it is.
    EXPECT_EQ(Runs(), std::vector<std::string>{"1|" + ditta + "|PUBBLICAFOTO|1"});
}

TEST_F(ServiceConsole, SignalsThatCannotBeWatchedAreReportedAndTheServiceEndsInOrder) {
    CreateUsers({});
    Tool();
    // A thread's stack as large as this limit cannot be had, so the thread that waits for the
    // signals cannot start; the limit is the program's alone.
    struct rlimit original {};
    ASSERT_EQ(getrlimit(RLIMIT_STACK, &original), 0);
    struct rlimit huge = original;
    huge.rlim_cur = rlim_t{1} << 40;
    if (huge.rlim_max != RLIM_INFINITY && huge.rlim_max < huge.rlim_cur) GTEST_SKIP() << "the stack limit is capped";
    ASSERT_EQ(setrlimit(RLIMIT_STACK, &huge), 0);
    std::unique_ptr<PtyProcess> service;
    try {
        service = std::make_unique<PtyProcess>(Program(), dir.Path());
    } catch (...) {
        setrlimit(RLIMIT_STACK, &original);
        throw;
    }
    setrlimit(RLIMIT_STACK, &original);
    int status = service->Wait();
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << service->Output();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string out = service->Output();
    EXPECT_EQ(out.rfind("Exception: ", 0), 0u) << out;
    EXPECT_EQ(out.find("\r\n"), out.size() - 2) << out;
    EXPECT_TRUE(test::SameMode(service->Mode(), test::InitialPtyMode()));
}

}  // namespace
}  // namespace sarvonite
