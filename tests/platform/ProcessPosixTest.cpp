/*
 * Runs small shell scripts through RunProcess and StartProcess and checks what the caller gets
 * back and what the program finds when it begins. A script writes what it sees to files named by
 * its arguments, and the test reads them afterwards. The StartProcess tests also follow a second
 * process in the script's group: its pid comes from a file, its group from /proc, and both must be
 * read while it still lives, before the run is ended. They then check how the end callback, Wait,
 * AskToEnd and EndAll act on the program and on that member.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include "EndSeen.h"
#include "platform/Exception.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace sarvonite {
namespace {

using test::ReadLines;
using test::TempDir;
using test::WriteFile;
using test::WriteScript;
using Args = std::vector<std::string>;

TEST(RunProcess, GivesTheExitCode) {
    TempDir dir;
    // 255 is the largest code that an exit status can carry.
    for (int code : {0, 1, 2, 255}) {
        WriteScript(dir / "tool", "exit " + std::to_string(code) + "\n");
        EXPECT_EQ(RunProcess("\"" + dir / "tool" + "\""), static_cast<uint32_t>(code));
    }
}

TEST(RunProcess, AProgramKilledBySignalIsNotASuccess) {
    TempDir dir;
    WriteScript(dir / "tool", "kill -9 $$\n");
    // A death by signal is given as the shell gives it, 128 plus the signal's number: 137 here.
    EXPECT_EQ(RunProcess(dir / "tool"), 128u + 9u);
}

TEST(RunProcess, AProgramThatCannotStartRaises) {
    TempDir dir;
    WriteFile(dir / "plain", "#!/bin/sh\nexit 0\n");  // not executable
    // Executable but without a "#!" line, so the system refuses to run it. It must raise, not be
    // handed to a shell as some exec functions do.
    WriteFile(dir / "garbage", "no program at all\n");
    chmod((dir / "garbage").c_str(), 0755);
    mkdir((dir / "folder").c_str(), 0755);
    for (const std::string name : {"missing", "plain", "garbage", "folder"}) {
        EXPECT_THROW(RunProcess("\"" + dir / name + "\" 1 2"), EOSError) << name;
    }
}

TEST(RunProcess, TheChildHasItsOwnGroupNoTerminalInputAndNoStrayDescriptors) {
    TempDir dir;
    // Descriptors a threaded service may hold without close-on-exec.
    int stray = open("/dev/null", O_RDONLY);
    // The lowest free descriptor from 200 up, without close-on-exec. It leaves a gap after the low
    // ones, so closing that stopped at the first unused number would miss it.
    int high = fcntl(stray, F_DUPFD, 200);
    ASSERT_GE(stray, 3);
    ASSERT_GE(high, 200);
    // The script looks at /proc/$$, its own shell, because /proc/self would be the cut, readlink
    // or ls that it starts. Field 5 of stat is the process group.
    WriteScript(dir / "tool",
                "out=\"$1\"\n"
                "echo $$ > \"$out.pid\"\n"
                "cut -d' ' -f5 /proc/$$/stat > \"$out.pgid\"\n"
                "readlink /proc/$$/fd/0 > \"$out.stdin\"\n"
                "ls /proc/$$/fd > \"$out.fds\"\n");
    EXPECT_EQ(RunProcess("\"" + dir / "tool" + "\" " + dir / "rec"), 0u);
    close(stray);
    close(high);

    // A group whose id is the program's own pid is one that it leads.
    EXPECT_EQ(ReadLines(dir / "rec.pgid"), ReadLines(dir / "rec.pid"));
    EXPECT_NE(ReadLines(dir / "rec.pid")[0], std::to_string(getpgrp()));
    EXPECT_EQ(ReadLines(dir / "rec.stdin"), Args{"/dev/null"});
    Args fds = ReadLines(dir / "rec.fds");
    // The shell may hold descriptors of its own for the script, so the list is not compared whole:
    // the three standard ones must be there and the two strays must not.
    for (const std::string standard : {"0", "1", "2"}) {
        EXPECT_NE(std::find(fds.begin(), fds.end(), standard), fds.end()) << standard;
    }
    for (int fd : {stray, high}) {
        EXPECT_EQ(std::find(fds.begin(), fds.end(), std::to_string(fd)), fds.end()) << fd;
    }
}

// A signal set as /proc/PID/status shows it ("SigIgn:\t0000000000001000").
uint64_t SignalSet(const std::string& ALine) { return std::stoull(ALine.substr(ALine.find('\t') + 1), nullptr, 16); }

TEST(RunProcess, TheProgramBeginsWithTheDefaultActionsAndNoSignalBlocked) {
    TempDir dir;
    // With exec, grep takes the place of the shell and reports the state it inherited. The file
    // lists SigBlk before SigIgn, which fixes the order of the two lines read below.
    WriteScript(dir / "tool", "exec grep -E '^Sig(Blk|Ign):' /proc/self/status > \"$1\"\n");
    // As a service may have them: these ignored, and the signals that a thread of its own waits
    // for blocked in every other.
    const int ignored[] = {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous[std::size(ignored)];
    // Ignored signals and the blocked mask both pass through exec, unlike handlers, which fall
    // back to the default. Unless they are reset for the program, it would start deaf to SIGTERM.
    for (size_t i = 0; i < std::size(ignored); ++i) sigaction(ignored[i], &ignore, &previous[i]);
    sigset_t blocked, mask;
    sigemptyset(&blocked);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT}) sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &mask);
    const uint32_t code = RunProcess(dir / "tool " + dir / "status");
    // Put back before any check, so that a failed one cannot leave the rest of the tests with
    // these signals ignored or blocked.
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    for (size_t i = 0; i < std::size(ignored); ++i) sigaction(ignored[i], &previous[i], nullptr);

    EXPECT_EQ(code, 0u);
    const Args status = ReadLines(dir / "status");
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(SignalSet(status[0]), 0u) << status[0];
    uint64_t ignoredSet = 0;
    // Signal n is bit n - 1: SIGPIPE, 13, is 0x1000. Only the signals ignored above are checked.
    for (int signal : ignored) ignoredSet |= uint64_t{1} << (signal - 1);
    EXPECT_EQ(SignalSet(status[1]) & ignoredSet, 0u) << status[1];
}

TEST(RunProcess, KeepsTheEnvironmentAndTheCurrentFolder) {
    TempDir dir;
    test::ScopedEnv variable("SARVONITE_PROCESS_TEST", "value with blanks");
    // pwd -P gives the folder with links resolved, as getcwd does below.
    WriteScript(dir / "tool", "printf '%s\\n' \"$SARVONITE_PROCESS_TEST\" \"$(pwd -P)\" > \"$1\"\n");
    EXPECT_EQ(RunProcess(dir / "tool " + dir / "out"), 0u);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(ReadLines(dir / "out"), (Args{"value with blanks", cwd}));
}


// A bound on waits that would otherwise hang when the code under test is wrong.
constexpr auto Patience = std::chrono::seconds(60);

// A group member's process group while it lives; nothing once it is gone or a zombie.
std::optional<pid_t> LiveGroupOf(pid_t APid) {
    std::ifstream in("/proc/" + std::to_string(APid) + "/stat");
    std::string text;
    // The stat file is gone once the process has been reaped.
    if (!std::getline(in, text)) return std::nullopt;
    // After the name in brackets: state, parent, group.
    std::istringstream fields(text.substr(text.rfind(')') + 1));
    char state = 0;
    pid_t parent = 0, group = 0;
    fields >> state >> parent >> group;
    // A zombie has ended already and only waits to be reaped, which for an orphan is not up to
    // this test.
    if (!fields || state == 'Z' || state == 'X') return std::nullopt;
    return group;
}

// Whether APid still runs in AGroup (a pid taken since by another process does not count).
bool RunsIn(pid_t APid, pid_t AGroup) { return LiveGroupOf(APid) == AGroup; }

// Polls, since the member is a child of the script and not of the test, which therefore cannot
// wait for it. False means that it was still running after Patience.
bool EndsWithin(pid_t APid, pid_t AGroup) {
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    while (RunsIn(APid, AGroup)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The first line of a file that a program renames into place once written.
pid_t AwaitPid(const std::string& APath) {
    const auto deadline = std::chrono::steady_clock::now() + Patience;
    for (;;) {
        const Args lines = ReadLines(APath);
        // The rename makes the file appear complete, so a pid is never read half written.
        if (!lines.empty()) return static_cast<pid_t>(std::stol(lines[0]));
        if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no pid in " + APath);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// A script that starts a member of its group, which runs ASetup, records its pid in the file
// named by the script's first argument and hangs; the script itself then runs AThen.
void WriteGroupScript(const std::string& APath, const std::string& ASetup, const std::string& AThen) {
    // ASetup lands inside single quotes and so must hold none. "member" becomes $0 and the file
    // name $1 of the inner shell. The last exec keeps the pid just recorded, so that pid is the
    // sleep's.
    WriteScript(APath, "sh -c '" + ASetup +
                           "\n"
                           "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n"
                           "exec sleep 1000' member \"$1\" >/dev/null 2>&1 &\n" +
                           AThen + "\n");
}

// Kills a member the test left running, however the test ends.
struct KillOnExit {
    pid_t pid = 0;
    pid_t group = 0;
    ~KillOnExit() {
        // A pid of 0 must not reach kill, which would signal the test's own group. The group is
        // compared in case the pid now belongs to another process.
        if (pid > 0 && RunsIn(pid, group)) kill(pid, SIGKILL);
    }
};

using test::EndSeen;

TEST(StartProcess, CallsOnEndOnceWhenTheProgramEndsAndWaitGivesItsCode) {
    TempDir dir;
    for (int code : {0, 7}) {
        WriteScript(dir / "tool", "exit " + std::to_string(code) + "\n");
        EndSeen end;
        auto ended = end.first.get_future();
        auto run = StartProcess(dir / "tool", end.Callback());
        // Called by the run itself, before anyone waits.
        ASSERT_EQ(ended.wait_for(Patience), std::future_status::ready) << code;
        EXPECT_EQ(run->Wait(), static_cast<uint32_t>(code));
        // Waiting after the end must not call it a second time.
        EXPECT_EQ(end.calls, 1) << code;
        EXPECT_FALSE(end.onCaller) << code;
    }
}

TEST(StartProcess, EndingTheRunEndsTheProgramAndWhatItStarted) {
    struct Case {
        const char* name;
        void (TProcessRun::*end)();
        uint32_t code;
    };
    const Case cases[] = {{"AskToEnd", &TProcessRun::AskToEnd, 128u + SIGTERM},
                          {"EndAll", &TProcessRun::EndAll, 128u + SIGKILL}};
    for (const Case& c : cases) {
        TempDir dir;
        WriteGroupScript(dir / "tool", "", "wait");
        EndSeen end;
        auto run = StartProcess(dir / "tool " + dir / "member", end.Callback());
        const pid_t member = AwaitPid(dir / "member");
        // Read while the member lives; afterwards there would be no group to compare with.
        const pid_t group = LiveGroupOf(member).value_or(0);
        KillOnExit left{member, group};
        // In the test's own group, ending the run would end the test too.
        EXPECT_NE(group, getpgrp()) << c.name;
        EXPECT_EQ(end.calls, 0) << c.name;

        // As the service does it: one thread waits, another ends the run.
        auto code = std::async(std::launch::async, [&] { return run->Wait(); });
        ((*run).*c.end)();
        const bool inTime = code.wait_for(Patience) == std::future_status::ready;
        // Without this a failed request would leave the waiting thread blocked, and code.get()
        // with it.
        if (!inTime) run->EndAll();
        EXPECT_TRUE(inTime) << c.name;
        EXPECT_EQ(code.get(), c.code) << c.name;
        EXPECT_EQ(end.calls, 1) << c.name;
        EXPECT_TRUE(EndsWithin(member, group)) << c.name;
    }
}

TEST(StartProcess, AMemberThatIgnoresTheRequestIsLeftToEndAll) {
    TempDir dir;
    // An ignored signal stays ignored through exec, so the sleep does not react to SIGTERM either,
    // while the script's own shell does.
    WriteGroupScript(dir / "tool", "trap \"\" TERM", "wait");
    EndSeen end;
    auto ended = end.first.get_future();
    auto run = StartProcess(dir / "tool " + dir / "member", end.Callback());
    const pid_t member = AwaitPid(dir / "member");
    const pid_t group = LiveGroupOf(member).value_or(0);
    KillOnExit left{member, group};

    run->AskToEnd();
    // The callback tells of the end of the program itself, not of its whole group.
    ASSERT_EQ(ended.wait_for(Patience), std::future_status::ready);
    // The program has ended and holds the group's id until the wait: the member still runs in it.
    EXPECT_TRUE(RunsIn(member, group));
    run->EndAll();
    // The code is that of the request, 143, which ended the program; the later SIGKILL only
    // reached the member.
    EXPECT_EQ(run->Wait(), 128u + SIGTERM);
    EXPECT_TRUE(EndsWithin(member, group));
}

TEST(StartProcess, WhatAProgramLeavesRunningWhenItEndsByItselfLivesOn) {
    TempDir dir;
    WriteGroupScript(dir / "tool", "", "exit 3");
    EndSeen end;
    auto run = StartProcess(dir / "tool " + dir / "member", end.Callback());
    // The script may have exited by now, but the member records its pid itself and keeps the
    // group.
    const pid_t member = AwaitPid(dir / "member");
    const pid_t group = LiveGroupOf(member).value_or(0);
    KillOnExit left{member, group};

    EXPECT_EQ(run->Wait(), 3u);
    // Neither the wait nor the destruction may signal the group: only AskToEnd and EndAll end what
    // the program started.
    run.reset();
    EXPECT_EQ(end.calls, 1);
    EXPECT_TRUE(RunsIn(member, group));
}

TEST(StartProcess, DestroyingARunThatWasNotWaitedForReapsTheProgram) {
    TempDir dir;
    WriteScript(dir / "tool", "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\"\n");
    auto run = StartProcess(dir / "tool " + dir / "pid");
    const pid_t pid = AwaitPid(dir / "pid");
    run.reset();
    // A child still running would give 0 and a zombie its pid; -1 with ECHILD means that it has
    // been reaped already.
    const pid_t waited = waitpid(pid, nullptr, WNOHANG);
    // Saved at once, before the checks can change errno.
    const int error = errno;
    EXPECT_EQ(waited, -1);
    EXPECT_EQ(error, ECHILD);
}

TEST(StartProcess, AProgramThatCannotStartRaisesAndNeverEnds) {
    TempDir dir;
    WriteFile(dir / "plain", "#!/bin/sh\nexit 0\n");  // not executable
    const std::pair<std::string, int> cases[] = {{"missing", ENOENT}, {"plain", EACCES}};
    for (const auto& [name, error] : cases) {
        EndSeen end;
        // The failure to execute reaches the caller as an exception carrying the system's error,
        // and not as a run that ends with some code.
        EXPECT_THAT([&] { StartProcess(dir / name, end.Callback()); },
                    ::testing::Throws<EOSError>(::testing::Property(&EOSError::ErrorCode, error)))
            << name;
        EXPECT_EQ(end.calls, 0) << name;
    }
}

}  // namespace
}  // namespace sarvonite
