// Links and POSIX signals: the Linux suite's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "publication/DariziziRodorFacade.h"
#include "support/Files.h"
#include "support/ServiceFolder.h"
#include "support/Stdout.h"
#include "support/TempDir.h"

namespace sarvonite {
namespace {

using test::CaptureStdout;
using test::TempDir;

void WriteRecordingTool(const TempDir& ADir) { test::WritePublisherTool(ADir.Path()); }

// The tool sits in another folder, and the checked folder holds only a link to it. The link must
// exist before Check runs, hence the ASSERT: without it, Check would throw for a missing file.
TEST(TDariziziRodorFacade, CheckFollowsALinkToTheTool) {
    TempDir dir;
    TDariziziRodorFacade facade(dir.Path());
    TempDir elsewhere;
    WriteRecordingTool(elsewhere);
    ASSERT_EQ(symlink((elsewhere / "DariziziRodor.exe").c_str(), (dir / "DariziziRodor.exe").c_str()), 0);
    EXPECT_NO_THROW(facade.Check());
}

TEST(TDariziziRodorFacade, CheckStartableAgreesWithTheSystemOnModesAndFormats) {
    const struct {
        const char* name;
        std::string content;
        int mode;
        int error;  // 0: it starts
    } cases[] = {
        {"a script", "#!/bin/sh\nexit 0\n", 0755, 0},
        {"a binary", test::ReadFile("/bin/true"), 0755, 0},
        {"not executable", "#!/bin/sh\nexit 0\n", 0644, EACCES},
        {"no program", "exit 0\n", 0755, ENOEXEC},
        {"empty", "", 0755, ENOEXEC},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so no file or mode is left over from the one before.
        TempDir dir;
        test::WriteFile(dir / "DariziziRodor.exe", c.content);
        ASSERT_EQ(chmod((dir / "DariziziRodor.exe").c_str(), static_cast<mode_t>(c.mode)), 0);
        TDariziziRodorFacade facade(dir.Path());
        // Stays 0 when nothing is thrown, which is also how the table writes "it starts".
        int checked = 0;
        try {
            facade.CheckStartable();
        } catch (const EOSError& e) {
            checked = e.ErrorCode();
        }
        // Root may run what has no execute bit for it: only the format and the bits count.
        if (c.error == EACCES && geteuid() == 0) {
            EXPECT_NE(checked, 0) << c.name;
        } else {
            EXPECT_EQ(checked, c.error) << c.name;
        }
        // What the check says is what a start finds.
        int started = 0;
        // The refusal is taken from the exception's Reason, so it can be compared with the code of
        // the check. For "no program" both must be ENOEXEC; for "a script" both stay 0.
        try {
            CaptureStdout([&] { facade.Execute(); });
        } catch (const EDariziziRodorStartError& e) {
            started = e.Reason().ErrorCode();
        }
        // Holds for root too, where the 0644 case pins no particular code above.
        EXPECT_EQ(started, checked) << c.name;
    }
}

TEST(TDariziziRodorFacade, AToolKilledBySignalRaises) {
    TempDir dir;
    // The shell expands $$ to its own process id, so the script ends by SIGTERM and never returns
    // an exit code.
    test::WriteScript(dir / "DariziziRodor.exe", "kill -TERM $$\n");
    TDariziziRodorFacade facade(dir.Path());
    CaptureStdout([&] { EXPECT_THROW(facade.Execute(), EDariziziRodorException); });
}

}  // namespace
}  // namespace sarvonite
