// Links and POSIX signals: the Linux suite's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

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

TEST(TDariziziRodorFacade, CheckFollowsALinkToTheTool) {
    TempDir dir;
    TDariziziRodorFacade facade(dir.Path());
    TempDir elsewhere;
    WriteRecordingTool(elsewhere);
    ASSERT_EQ(symlink((elsewhere / "DariziziRodor.exe").c_str(), (dir / "DariziziRodor.exe").c_str()), 0);
    EXPECT_NO_THROW(facade.Check());
}

TEST(TDariziziRodorFacade, AToolKilledBySignalRaises) {
    TempDir dir;
    test::WriteScript(dir / "DariziziRodor.exe", "kill -TERM $$\n");
    TDariziziRodorFacade facade(dir.Path());
    CaptureStdout([&] { EXPECT_THROW(facade.Execute(), EDariziziRodorException); });
}

}  // namespace
}  // namespace sarvonite
