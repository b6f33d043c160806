#include "platform/Process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "EndSeen.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "support/Files.h"
#include "support/TempDir.h"

namespace sarvonite {
namespace {

using test::ReadLines;
using test::TempDir;
using ::testing::Property;
using ::testing::Throws;

std::filesystem::path Utf8Path(const std::string& AName) {
    return std::filesystem::path(std::u8string(AName.begin(), AName.end()));
}

// A copy of the exit tool (built beside the tests) in a folder whose name has a blank and a
// letter outside ASCII, which must survive the way to the system and back.
class ExitTool {
public:
    ExitTool() : FPath(FDir / (Folder + PathDelim + "exit tool.exe")) {
        std::filesystem::create_directory(Utf8Path(FDir / Folder));
        std::filesystem::copy_file(Utf8Path(ExtractFilePath(GetExecutableFileName()) + SARVONITE_EXIT_TOOL),
                                   Utf8Path(FPath));
    }

    // The tool's command line: it records its arguments in Output() and exits with ACode.
    std::string CommandLine(uint32_t ACode, const std::string& AMore = "") const {
        return "\"" + FPath + "\" " + QuoteArgument(Output()) + " " + std::to_string(ACode) + AMore;
    }
    // The tool's command line for one of its modes ("hang", "child-hang", "child-exit 3").
    std::string ModeLine(const std::string& AMode) const {
        return "\"" + FPath + "\" " + QuoteArgument(Output()) + " " + AMode;
    }
    std::string Output() const { return FDir / "arguments.txt"; }
    const std::string& Path() const { return FPath; }

private:
    inline static const std::string Folder = "Servizio \xC3\xB9";
    TempDir FDir;
    std::string FPath;
};

TEST(RunProcess, GivesTheWholeExitCode) {
    ExitTool tool;
    for (uint32_t code : {0u, 1u, 2u, 255u, 256u, 0xC0000005u}) {
        EXPECT_EQ(RunProcess(tool.CommandLine(code)), code);
    }
}

TEST(RunProcess, TheProgramReceivesTheArgumentsThatSplitCommandLineGives) {
    ExitTool tool;
    const std::string tails[] = {
        " 7 001 PUBBLICAFOTO 42",
        " -7  PUBBLICAFOTO -42",
        R"( 1 "" X 2)",
        " a\tb",
        R"( "a b"c d)",
        R"( a\\b a\"b a\\\"b)",
        R"( "a\\" b)",
        R"( "a""b")",
        R"( a\)",
        " Societ\xC3\xA0 \"Rossi & C\xC3\xB9\"",
        " " + QuoteArgument(R"(x "y" \)"),
    };
    for (const auto& tail : tails) {
        const std::string commandLine = tool.CommandLine(0, tail);
        ASSERT_EQ(RunProcess(commandLine), 0u) << commandLine;
        std::vector<std::string> received = ReadLines(tool.Output());
        EXPECT_EQ(received, SplitCommandLine(commandLine)) << commandLine;
        ASSERT_FALSE(received.empty());
        EXPECT_EQ(received[0], tool.Path());
    }
}

TEST(RunProcess, AMissingProgramRaisesFileNotFound) {
    TempDir dir;
    auto runMissing = [&] { RunProcess("\"" + dir / "missing.exe" + "\" 1 2"); };
    EXPECT_THAT(runMissing, Throws<EOSError>(Property(&EOSError::ErrorCode, ERROR_FILE_NOT_FOUND)));
}


// A bound on waits that would otherwise hang when the code under test is wrong.
constexpr auto Patience = std::chrono::seconds(60);
constexpr DWORD PatienceMs = 60000;

using test::EndSeen;

// The child that the tool started in a "child-" mode, opened by the id it wrote; ended, if it
// still runs, however the test ends.
class StartedChild {
public:
    explicit StartedChild(const std::string& AIdFile) {
        const auto deadline = std::chrono::steady_clock::now() + Patience;
        std::vector<std::string> lines;
        while ((lines = ReadLines(AIdFile)).empty() && std::chrono::steady_clock::now() < deadline) {
            Sleep(10);
        }
        if (lines.empty()) return;
        FHandle = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                              static_cast<DWORD>(std::stoul(lines[0])));
    }
    ~StartedChild() {
        if (!FHandle) return;
        if (WaitForSingleObject(FHandle, 0) == WAIT_TIMEOUT) TerminateProcess(FHandle, 9);
        CloseHandle(FHandle);
    }
    StartedChild(const StartedChild&) = delete;
    StartedChild& operator=(const StartedChild&) = delete;

    bool Opened() const { return FHandle != nullptr; }
    bool EndsWithin(DWORD AMilliseconds) const { return WaitForSingleObject(FHandle, AMilliseconds) == WAIT_OBJECT_0; }
    DWORD ExitCode() const {
        DWORD code = 0;
        return GetExitCodeProcess(FHandle, &code) ? code : 0xFFFFFFFFu;
    }

private:
    HANDLE FHandle = nullptr;
};

TEST(StartProcess, CallsOnEndOnceWhenTheProgramEndsAndWaitGivesItsCode) {
    ExitTool tool;
    for (uint32_t code : {0u, 7u}) {
        EndSeen end;
        auto ended = end.first.get_future();
        auto run = StartProcess(tool.CommandLine(code), end.Callback());
        // Called by the run itself, before anyone waits.
        ASSERT_EQ(ended.wait_for(Patience), std::future_status::ready) << code;
        EXPECT_EQ(run->Wait(), code);
        EXPECT_EQ(end.calls, 1) << code;
        EXPECT_FALSE(end.onCaller) << code;
    }
}

TEST(StartProcess, EndingTheRunEndsTheProgramAndWhatItStarted) {
    struct Case {
        const char* name;
        void (TProcessRun::*end)();
    };
    const Case cases[] = {{"AskToEnd", &TProcessRun::AskToEnd}, {"EndAll", &TProcessRun::EndAll}};
    for (const Case& c : cases) {
        ExitTool tool;
        EndSeen end;
        auto run = StartProcess(tool.ModeLine("child-hang"), end.Callback());
        StartedChild child(tool.Output() + ".pid");
        if (!child.Opened()) run->EndAll();
        ASSERT_TRUE(child.Opened()) << c.name;
        EXPECT_EQ(end.calls, 0) << c.name;

        // As the service does it: one thread waits, another ends the run.
        auto code = std::async(std::launch::async, [&] { return run->Wait(); });
        ((*run).*c.end)();
        const bool inTime = code.wait_for(Patience) == std::future_status::ready;
        if (!inTime) run->EndAll();
        EXPECT_TRUE(inTime) << c.name;
        EXPECT_EQ(code.get(), 1u) << c.name;
        EXPECT_EQ(end.calls, 1) << c.name;
        // Ended with the job, by the same call.
        EXPECT_TRUE(child.EndsWithin(PatienceMs)) << c.name;
        EXPECT_EQ(child.ExitCode(), 1u) << c.name;
    }
}

TEST(StartProcess, WhatAProgramLeavesRunningWhenItEndsByItselfLivesOn) {
    ExitTool tool;
    EndSeen end;
    auto run = StartProcess(tool.ModeLine("child-exit 3"), end.Callback());
    StartedChild child(tool.Output() + ".pid");
    EXPECT_EQ(run->Wait(), 3u);
    run.reset();
    EXPECT_EQ(end.calls, 1);
    ASSERT_TRUE(child.Opened());
    EXPECT_FALSE(child.EndsWithin(0));
}

TEST(StartProcess, AProgramThatCannotStartRaisesAndNeverEnds) {
    TempDir dir;
    EndSeen end;
    auto startMissing = [&] { StartProcess("\"" + dir / "missing.exe" + "\" 1 2", end.Callback()); };
    EXPECT_THAT(startMissing, Throws<EOSError>(Property(&EOSError::ErrorCode, ERROR_FILE_NOT_FOUND)));
    EXPECT_EQ(end.calls, 0);
}

}  // namespace
}  // namespace sarvonite
