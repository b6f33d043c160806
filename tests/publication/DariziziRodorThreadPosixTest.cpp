// File modes and FIFOs: the Linux suite's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "publication/Workspace.h"

namespace sarvonite {
namespace {

using ::testing::ThrowsMessage;

TEST_F(Workspace, ASettingsFileThatCannotBeReadIsSaidSoAndAFifoIsNoSettingsFile) {
    CreateUsers({});
    Tool();
    const std::string ini = dir / "ParametriTolvane.ini";
    TDariziziRodorThread thread(ini, dir.Path());
    ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(ini.c_str(), 0), 0);
    {
        // Root reads every file: the service is run as nobody for this.
        struct Identity {
            uid_t saved = geteuid();
            Identity() {
                if (saved == 0 && seteuid(65534) != 0) ADD_FAILURE() << "seteuid";
            }
            ~Identity() {
                if (saved == 0 && seteuid(0) != 0) ADD_FAILURE() << "seteuid back";
            }
        } nobody;
        EXPECT_THAT([&] { thread.Initialize(); },
                    ThrowsMessage<Exception>(::testing::StartsWith("File \"" + ini +
                                                                   "\" non leggibile\r\nSystem Error.  Code: 13.")));
    }
    // A FIFO would block the reader for ever: it is no settings file.
    ASSERT_EQ(unlink(ini.c_str()), 0);
    ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0);
    EXPECT_THAT([&] { thread.Initialize(); }, ThrowsMessage<Exception>("File \"" + ini + "\" non trovato"));
}

}  // namespace
}  // namespace sarvonite
