/*
 * Checks how the facade turns its four values into a command line, prints it and runs the tool in
 * its folder. Most cases run a recording tool that leaves its arguments in "args", so what was
 * printed can be compared with what arrived. The others cover the two checks made before a start,
 * a tool that fails or is gone, and an output that cannot be written. Execute prints its line
 * before it starts the tool, so the line appears even when the start fails.
 */
#include "publication/DariziziRodorFacade.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/Console.h"
#include "platform/Files.h"
#include "platform/Process.h"
#include "support/ExceptionMatchers.h"
#include "support/Files.h"
#include "support/ServiceFolder.h"
#include "support/Stdout.h"
#include "support/TempDir.h"

namespace sarvonite {
namespace {

using ::testing::AllOf;
using ::testing::Throws;
using test::CaptureStdout;
using test::ReadLines;
using test::TempDir;
using Args = std::vector<std::string>;

// A publisher tool that records its arguments, one a line, in "args", and exits with AExitCode.
void WriteRecordingTool(const TempDir& ADir, int AExitCode = 0) {
    test::WritePublisherTool(ADir.Path(), {.exitCode = AExitCode});
}

// With no folder given, the tool's path comes from the running executable. The empty company still
// takes a place as "", or the operation would move into its position.
TEST(TDariziziRodorFacade, StartsWithEmptyArgumentsAndTheToolBesideTheExecutable) {
    TDariziziRodorFacade facade;
    EXPECT_EQ(facade.Utente(), 0);
    EXPECT_EQ(facade.Ditta(), "");
    EXPECT_EQ(facade.TipoOperazione(), TTipoOperazione::toPubblicaFoto);
    EXPECT_EQ(facade.Id(), 0);
    EXPECT_EQ(facade.BuildCommandLine(),
              "\"" + ExtractFilePath(GetExecutableFileName()) + "DariziziRodor.exe\" 0 \"\" PUBBLICAFOTO 0");
}

TEST(TDariziziRodorFacade, CastsOperationsToWords) {
    EXPECT_EQ(TDariziziRodorFacade::CastTipoOperazione(TTipoOperazione::toPubblicaFoto), "PUBBLICAFOTO");
    EXPECT_EQ(TDariziziRodorFacade::CastTipoOperazione(TTipoOperazione::toPubblicaAlbum), "PUBBLICAALBUM");
    // A value outside the named operations gives an empty word, not an exception.
    EXPECT_EQ(TDariziziRodorFacade::CastTipoOperazione(static_cast<TTipoOperazione>(7)), "");
}

// One row: the folder for the constructor, the values for the four setters and the exact line they
// must give.
struct CommandLineCase {
    std::string folder;
    int32_t utente;
    std::string ditta;
    TTipoOperazione operazione;
    int32_t id;
    std::string expected;
};

TEST(TDariziziRodorFacade, BuildsTheCommandLine) {
    using enum TTipoOperazione;
    const CommandLineCase cases[] = {
        {"/opt/foto/", 7, "001", toPubblicaFoto, 42, R"("/opt/foto/DariziziRodor.exe" 7 001 PUBBLICAFOTO 42)"},
        {"/opt/foto/", -7, "001", toPubblicaAlbum, -42, R"("/opt/foto/DariziziRodor.exe" -7 001 PUBBLICAALBUM -42)"},
        {"/opt/foto/", 2147483647, "X", toPubblicaFoto, -2147483647 - 1,
         R"("/opt/foto/DariziziRodor.exe" 2147483647 X PUBBLICAFOTO -2147483648)"},
        {"/my photos/", 1, "A1", toPubblicaFoto, 2, R"("/my photos/DariziziRodor.exe" 1 A1 PUBBLICAFOTO 2)"},
        // Companies that would not reach the tool as one argument are quoted.
        {"/t/", 1, "", toPubblicaFoto, 2, R"("/t/DariziziRodor.exe" 1 "" PUBBLICAFOTO 2)"},
        {"/t/", 1, "Rossi Foto", toPubblicaFoto, 2, R"("/t/DariziziRodor.exe" 1 "Rossi Foto" PUBBLICAFOTO 2)"},
        {"/t/", 1, "a\tb", toPubblicaFoto, 2, "\"/t/DariziziRodor.exe\" 1 \"a\tb\" PUBBLICAFOTO 2"},
        {"/t/", 1, R"(Foto "Bella")", toPubblicaFoto, 2,
         R"("/t/DariziziRodor.exe" 1 "Foto \"Bella\"" PUBBLICAFOTO 2)"},
        {"/t/", 1, R"(C:\ "x\)", toPubblicaFoto, 2, R"("/t/DariziziRodor.exe" 1 "C:\ \"x\\" PUBBLICAFOTO 2)"},
        // Anything else is written as it stands.
        {"/t/", 1, R"(D'Amico&C\x)", toPubblicaFoto, 2, R"("/t/DariziziRodor.exe" 1 D'Amico&C\x PUBBLICAFOTO 2)"},
    };
    for (const auto& c : cases) {
        TDariziziRodorFacade facade(c.folder);
        facade.SetUtente(c.utente);
        facade.SetDitta(c.ditta);
        facade.SetTipoOperazione(c.operazione);
        facade.SetId(c.id);
        EXPECT_EQ(facade.BuildCommandLine(), c.expected);
    }
}

TEST(TDariziziRodorFacade, CheckWantsAFileNamedLikeTheTool) {
    TempDir dir;
    TDariziziRodorFacade facade(dir.Path());
    // A missing tool raises the plain Exception, so a handler for EDariziziRodorException does not
    // catch it.
    EXPECT_THAT([&] { facade.Check(); },
                Throws<Exception>(AllOf(test::IsNotA<EDariziziRodorException>(),
                                        test::MessageIs("File " + dir.Path() + "DariziziRodor.exe non trovato"),
                                        test::ClassNameIs("Exception"))));

    // A folder with the tool's name does not count as the tool. It is removed again to free the
    // name for the real one.
    std::filesystem::create_directory(dir / "DariziziRodor.exe");
    EXPECT_THROW(facade.Check(), Exception);
    std::filesystem::remove(dir / "DariziziRodor.exe");

    WriteRecordingTool(dir);
    EXPECT_NO_THROW(facade.Check());
}

TEST(TDariziziRodorFacade, PrintsTheCommandLineAndTheToolGetsItsWindowsSplit) {
    // The fourth company joins spaces, quotes and a final backslash, the hardest mix to bring back
    // as one argument.
    const std::string dittas[] = {"001", "", "Rossi Foto", R"(Foto "Bella" \)", R"(D'Amico)"};
    TempDir dir;
    WriteRecordingTool(dir);
    TDariziziRodorFacade facade(dir.Path());
    for (const auto& ditta : dittas) {
        facade.SetUtente(-3);
        facade.SetDitta(ditta);
        facade.SetId(42);
        std::string out = CaptureStdout([&] { facade.Execute(); });
        EXPECT_EQ(out, facade.BuildCommandLine() + "\r\n");

        // The last two characters are the line's \r\n, cut so that they do not end up in the last
        // argument.
        Args printed = SplitCommandLine(out.substr(0, out.size() - 2));
        Args received = ReadLines(dir / "args");
        // Exactly four lines are expected at each turn, so "args" must hold the latest run alone.
        // The operation is never set here and keeps its default.
        EXPECT_EQ(received, (Args{"-3", ditta, "PUBBLICAFOTO", "42"}));
        // The first printed part is the tool's path, which the tool does not record.
        EXPECT_EQ(received, Args(printed.begin() + 1, printed.end()));
    }
}

// A letter beyond U+FFFF (a surrogate pair on Windows' way to the tool) arrives whole; what
// a redirected output shows of it is the ANSI code page's business.
TEST(TDariziziRodorFacade, ALetterBeyondTheBasicPlaneReachesTheToolWhole) {
    TempDir dir;
    WriteRecordingTool(dir);
    TDariziziRodorFacade facade(dir.Path());
    facade.SetUtente(1);
    // Four UTF-8 bytes that make one letter, written as escapes so that the source file's encoding
    // plays no part.
    facade.SetDitta("Foto\xF0\x90\x90\xA8");
    facade.SetId(2);
    CaptureStdout([&] { facade.Execute(); });
    EXPECT_EQ(ReadLines(dir / "args"), (Args{"1", "Foto\xF0\x90\x90\xA8", "PUBBLICAFOTO", "2"}));
}

TEST(TDariziziRodorFacade, ANonZeroExitRaisesErrore) {
    // 255 is the highest exit status a POSIX parent sees.
    for (int code : {1, 2, 255}) {
        TempDir dir;
        WriteRecordingTool(dir, code);
        TDariziziRodorFacade facade(dir.Path());
        CaptureStdout([&] {
            EXPECT_THAT([&] { facade.Execute(); },
                        Throws<EDariziziRodorException>(
                            AllOf(test::MessageIs("Errore generico"), test::ClassNameIs("EDariziziRodorException"))))
                << "exit " << code;
        });
    }
}

TEST(TDariziziRodorFacade, AToolRemovedAfterCheckStillPrintsItsLineThenRaisesAndCanRunAgain) {
    TempDir dir;
    WriteRecordingTool(dir);
    TDariziziRodorFacade facade(dir.Path());
    facade.SetUtente(5);
    facade.SetDitta("B2");
    facade.SetId(9);
    // Check passes while the tool is there; removing it next leaves Execute to meet the failure by
    // itself.
    facade.Check();
    std::filesystem::remove(dir / "DariziziRodor.exe");

    // Not started at all: the same failure, which also holds the system's reason.
    std::string out = CaptureStdout([&] {
        EXPECT_THAT([&] { facade.Execute(); },
                    Throws<EDariziziRodorStartError>(AllOf(
                        test::MessageIs("Errore generico"),
                        ::testing::Property("Reason", &EDariziziRodorStartError::Reason,
                                            ::testing::Property("ErrorCode", &EOSError::ErrorCode, 2)))));
    });
    EXPECT_EQ(out, "\"" + dir.Path() + "DariziziRodor.exe\" 5 B2 PUBBLICAFOTO 9\r\n");

    // Same facade, no setter called again: the failed start must leave its values as they were, so
    // the line comes out identical.
    WriteRecordingTool(dir);
    out = CaptureStdout([&] { EXPECT_NO_THROW(facade.Execute()); });
    EXPECT_EQ(out, "\"" + dir.Path() + "DariziziRodor.exe\" 5 B2 PUBBLICAFOTO 9\r\n");
    EXPECT_EQ(ReadLines(dir / "args"), (Args{"5", "B2", "PUBBLICAFOTO", "9"}));
}

TEST(TDariziziRodorFacade, CheckStartableFindsWhatWouldKeepTheToolFromStarting) {
    TempDir dir;
    TDariziziRodorFacade facade(dir.Path());
    // Missing (the system's "file not found" is 2 on both systems).
    EXPECT_THAT([&] { facade.CheckStartable(); },
                Throws<EOSError>(::testing::Property("ErrorCode", &EOSError::ErrorCode, 2)));
    std::filesystem::create_directory(dir / "DariziziRodor.exe");
    EXPECT_THROW(facade.CheckStartable(), EOSError);
    std::filesystem::remove(dir / "DariziziRodor.exe");
    // A file that is no program.
    test::WriteFile(dir / "DariziziRodor.exe", "nothing to run\n");
    // Only the type is compared here and for the folder above, not the code, unlike the missing
    // file, whose 2 is pinned.
    EXPECT_THROW(facade.CheckStartable(), EOSError);
    std::filesystem::remove(dir / "DariziziRodor.exe");
    WriteRecordingTool(dir);
    EXPECT_NO_THROW(facade.CheckStartable());
}

// The line says what is done; it does not decide it.
TEST(TDariziziRodorFacade, ACommandLineThatCannotBeWrittenStillRunsTheTool) {
    TempDir dir;
    WriteRecordingTool(dir);
    TDariziziRodorFacade facade(dir.Path());
    facade.SetUtente(1);
    {
        // Both guards last for this block only, so standard output is back before the line written
        // further down.
        test::ScopedStderr error;
        test::ScopedStdout closed(test::ScopedStdout::Closed);
        EXPECT_NO_THROW(facade.Execute());
    }
    // The line was lost, so the tool's own record is the proof that it ran.
    EXPECT_TRUE(FileExists(dir / "args"));
    // The next line written says the loss: taken here, where no later case expects its output.
    EXPECT_NE(test::CaptureStdout([] { Console::WriteLine(""); }).find("testi non scritti: 1"), std::string::npos);
}

}  // namespace
}  // namespace sarvonite
