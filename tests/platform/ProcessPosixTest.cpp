#include "platform/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>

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
    for (int code : {0, 1, 2, 255}) {
        WriteScript(dir / "tool", "exit " + std::to_string(code) + "\n");
        EXPECT_EQ(RunProcess("\"" + dir / "tool" + "\""), static_cast<uint32_t>(code));
    }
}

TEST(RunProcess, AProgramKilledBySignalIsNotASuccess) {
    TempDir dir;
    WriteScript(dir / "tool", "kill -9 $$\n");
    EXPECT_EQ(RunProcess(dir / "tool"), 128u + 9u);
}

TEST(RunProcess, AProgramThatCannotStartRaises) {
    TempDir dir;
    WriteFile(dir / "plain", "#!/bin/sh\nexit 0\n");  // not executable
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
    int high = fcntl(stray, F_DUPFD, 200);
    ASSERT_GE(stray, 3);
    ASSERT_GE(high, 200);
    WriteScript(dir / "tool",
                "out=\"$1\"\n"
                "echo $$ > \"$out.pid\"\n"
                "cut -d' ' -f5 /proc/$$/stat > \"$out.pgid\"\n"
                "readlink /proc/$$/fd/0 > \"$out.stdin\"\n"
                "ls /proc/$$/fd > \"$out.fds\"\n");
    EXPECT_EQ(RunProcess("\"" + dir / "tool" + "\" " + dir / "rec"), 0u);
    close(stray);
    close(high);

    EXPECT_EQ(ReadLines(dir / "rec.pgid"), ReadLines(dir / "rec.pid"));
    EXPECT_NE(ReadLines(dir / "rec.pid")[0], std::to_string(getpgrp()));
    EXPECT_EQ(ReadLines(dir / "rec.stdin"), Args{"/dev/null"});
    Args fds = ReadLines(dir / "rec.fds");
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
    WriteScript(dir / "tool", "exec grep -E '^Sig(Blk|Ign):' /proc/self/status > \"$1\"\n");
    // As a service may have them: these ignored, and the signals that a thread of its own waits
    // for blocked in every other.
    const int ignored[] = {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP};
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previous[std::size(ignored)];
    for (size_t i = 0; i < std::size(ignored); ++i) sigaction(ignored[i], &ignore, &previous[i]);
    sigset_t blocked, mask;
    sigemptyset(&blocked);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT}) sigaddset(&blocked, signal);
    pthread_sigmask(SIG_BLOCK, &blocked, &mask);
    const uint32_t code = RunProcess(dir / "tool " + dir / "status");
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    for (size_t i = 0; i < std::size(ignored); ++i) sigaction(ignored[i], &previous[i], nullptr);

    EXPECT_EQ(code, 0u);
    const Args status = ReadLines(dir / "status");
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(SignalSet(status[0]), 0u) << status[0];
    uint64_t ignoredSet = 0;
    for (int signal : ignored) ignoredSet |= uint64_t{1} << (signal - 1);
    EXPECT_EQ(SignalSet(status[1]) & ignoredSet, 0u) << status[1];
}

TEST(RunProcess, KeepsTheEnvironmentAndTheCurrentFolder) {
    TempDir dir;
    test::ScopedEnv variable("SARVONITE_PROCESS_TEST", "value with blanks");
    WriteScript(dir / "tool", "printf '%s\\n' \"$SARVONITE_PROCESS_TEST\" \"$(pwd -P)\" > \"$1\"\n");
    EXPECT_EQ(RunProcess(dir / "tool " + dir / "out"), 0u);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(ReadLines(dir / "out"), (Args{"value with blanks", cwd}));
}

}  // namespace
}  // namespace sarvonite
