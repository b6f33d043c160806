/*
 * Checks how ibx::LoadClient works through a list of candidate libraries: it takes one that has
 * the needed entry points and notes why an earlier one was passed over, or throws an EIBError with
 * the reasons when none will do. The candidates are libraries kept beside the test binary, or
 * files written during the test. LoadFailure turns the error into text for matching, and WidthHint
 * builds the advice expected for the pointer size of the running build.
 */
#include "database/FbClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/Exception.h"
#include "platform/Files.h"
#include "support/ExceptionMatchers.h"
#include "support/Files.h"
#include "support/TempDir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace sarvonite {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Its closing CRLF puts the first reason on a line of its own, so matching "\r\n" plus a path
// works even with a single candidate.
const std::string Head = "The Firebird client library cannot be loaded:\r\n";

// The tests' own libraries, beside the test binary.
std::string Beside(const std::string& AName) { return ExtractFilePath(GetExecutableFileName()) + AName; }

// The hint for a library of the other width, as a program of this width gives it.
std::string WidthHint(const std::string& AWhat) {
    const std::string bits = sizeof(void*) == 8 ? "64" : "32";
    std::string hint = AWhat + "questo programma è a " + bits + " bit e vuole il client Firebird a " + bits + " bit";
#ifdef _WIN32
    hint += std::string(" (oppure si usi il programma a ") + (sizeof(void*) == 8 ? "32" : "64") + " bit)";
#endif
    return hint;
}

// An unexpected success yields "loaded", which fits none of the expected messages and so shows up
// in the failure output. Exceptions other than EIBError pass through and fail the test.
std::string LoadFailure(const std::vector<std::string>& ANames) {
    try {
        ibx::LoadClient(ANames);
    } catch (const EIBError& e) {
        return e.Message();
    }
    return "loaded";
}

TEST(LoadClient, ALibraryThatLacksAnEntryPointIsPassedOverForTheNextWithOneLineSayingWhy) {
    const std::string ancient = Beside(SARVONITE_TEST_ANCIENT_CLIENT);
    // The unusable library comes first, so the loader has to reject it and go on to reach the
    // second.
    const auto client = ibx::LoadClient({ancient, Beside(SARVONITE_TEST_OLD_CLIENT)});
    EXPECT_EQ(client->description.Path, Beside(SARVONITE_TEST_OLD_CLIENT));
    EXPECT_EQ(client->description.Version, "WI-V2.5.9.27139 Firebird 2.5");
    EXPECT_EQ(client->description.MajorVersion, 2);
    EXPECT_THAT(client->description.PassedOver,
                ElementsAre("Libreria client Firebird " + ancient + " scartata: non ha fb_interpret"));
}

TEST(LoadClient, WhenNoneCanBeUsedEachOnesReasonIsGivenAndAMissingOneGetsNoHint) {
    const std::string ancient = Beside(SARVONITE_TEST_ANCIENT_CLIENT);
    const std::string message = LoadFailure({"sarvonite-no-such-client", ancient});
    EXPECT_THAT(message, StartsWith(Head));
    EXPECT_THAT(message, HasSubstr("sarvonite-no-such-client"));
    EXPECT_THAT(message, EndsWith("\r\n" + ancient + " lacks fb_interpret"));
}

TEST(LoadClient, ALibraryOfTheOtherWidthGetsAHint) {
    test::TempDir dir;
    const std::string library = dir / "client";
    // The bytes come from a client that loads in this build, so the changed width is what should
    // stop the copy.
    test::WriteFile(library, test::OtherWidth(test::ReadFile(Beside(SARVONITE_TEST_OLD_CLIENT))));
    const std::string other = sizeof(void*) == 8 ? "32" : "64";
    EXPECT_THAT(LoadFailure({"sarvonite-no-such-client", library}),
                EndsWith("\r\n" + WidthHint(library + " è una libreria a " + other + " bit: ")));
}

TEST(LoadClient, ALibraryThatIsThereButNeedsAMissingOneGetsAHint) {
    const std::string library = Beside(SARVONITE_TEST_NEEDS_ABSENT);
    EXPECT_THAT(LoadFailure({library}),
                EndsWith("\r\n" + library + " esiste ma non si carica: manca una delle librerie di cui ha bisogno"));
}

#ifdef _WIN32
// Where 64-bit Windows keeps the libraries of the other width: written through the name that a
// program of this width sees it by, shown by the name a person knows it by.
struct OtherSystemFolder {
    std::string written;
    std::string shown;
};

OtherSystemFolder OtherFolder() {
    const std::string windows = std::getenv("WINDIR") ? std::getenv("WINDIR") : "C:\\windows";
    // A 64-bit program reaches the 32-bit system folder as SysWOW64. A 32-bit one is redirected
    // away from System32, so it must write through Sysnative while the message still says
    // System32.
    if (sizeof(void*) == 8) return {windows + "\\SysWOW64\\", windows + "\\SysWOW64\\"};
    return {windows + "\\Sysnative\\", windows + "\\System32\\"};
}

TEST(LoadClient, AClientOfTheOtherWidthInstalledWhereThisProgramDoesNotLookGetsAHint) {
    // The process id keeps test runs going on at the same time from sharing a file in the system
    // folder.
    const std::string name = "sarvonite-test-client-" + std::to_string(GetCurrentProcessId()) + ".dll";
    const OtherSystemFolder folder = OtherFolder();
    // A Wine without 32-bit support has no such folder, though it names it.
    const bool made = CreateDirectoryA(folder.written.c_str(), nullptr);
    // An empty file cannot be loaded, so the hint has to come from finding it there.
    test::WriteFile(folder.written + name, "");
    // The message is taken while the file still exists; file and folder go before the checks, and
    // the folder only if this test made it.
    const std::string message = LoadFailure({name});
    DeleteFileA((folder.written + name).c_str());
    if (made) RemoveDirectoryA(folder.written.c_str());
    const std::string other = sizeof(void*) == 8 ? "32" : "64";
    // The system's own spelling of its folders' names may differ in case.
    std::string lower = message;
    // tolower is undefined for negative values, and the accented letters in the message are bytes
    // that a signed char holds as negative.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string shown = folder.shown + name;
    for (char& c : shown) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_THAT(message, HasSubstr("\r\nÈ installato il client Firebird a " + other + " bit (")) << message;
    EXPECT_THAT(lower, HasSubstr("(" + shown + "): ")) << message;
    EXPECT_THAT(message, EndsWith(WidthHint(""))) << message;
}
#endif

}  // namespace
}  // namespace sarvonite
