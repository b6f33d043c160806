#include "platform/Process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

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

}  // namespace
}  // namespace sarvonite
