// A name that links to another file: the Linux suite's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <string>

#include "publication/DariziziRodorConnection.h"
#include "publication/ServedArchive.h"
#include "support/Firebird.h"
#include "support/ServiceFolder.h"

namespace sarvonite {
namespace {

using ::testing::HasSubstr;
using test::VersionName;
using test::TempDir;

TEST(TDariziziRodorConnection, SameDatabaseComparesTheNamesExactly) {
    TempDir dir;
    test::CreateArchive(dir / "a.fdb");
    ASSERT_EQ(symlink((dir / "a.fdb").c_str(), (dir / "A.fdb").c_str()), 0);
    TDariziziRodorConnection one, same, otherForm, otherCase;
    one.Connect(dir / "a.fdb");
    same.Connect(dir / "a.fdb");
    otherForm.Connect(dir.Path() + "./a.fdb");
    otherCase.Connect(dir / "A.fdb");
    EXPECT_TRUE(one.SameDatabase(same));
    EXPECT_TRUE(one.SameDatabase(one));
    EXPECT_FALSE(one.SameDatabase(otherForm));
    EXPECT_FALSE(one.SameDatabase(otherCase));
}

TEST(TDariziziRodorConnection, APollAfterItsServerWentAwaySaysTheLostConnection) {
    for (const test::Engine engine : test::Engines()) {
        for (const int signal : {SIGKILL, SIGTERM}) {
            test::ServedArchive archive(engine, "INSERT INTO SARVONITELOG(ID, TIPOINVIO) VALUES (1, 'ALBUM');");
            TDariziziRodorConnection connection;
            connection.Connect(archive.FileName());
            for (int poll = 0; poll < 2; ++poll) {
                TSarvoniteLogList list;
                ASSERT_TRUE(connection.LoadLogs(list));
            }
            const std::string what = std::string(VersionName(engine)) + ", signal " + std::to_string(signal);
            // One poll, and whether it failed; a failure must say the lost connection. A server
            // asked to end takes its own time, and until it has gone a poll may well succeed.
            const auto pollFails = [&] {
                TSarvoniteLogList list;
                try {
                    connection.LoadLogs(list);
                    return false;
                } catch (const EIBInterBaseError& error) {
                    EXPECT_TRUE(error.ConnectionLost()) << what << ": " << error.what();
                    EXPECT_THAT(error.what(), ::testing::Not(HasSubstr("cursor"))) << what;
                    return true;
                }
            };
            kill(archive.server.Pid(), signal);
            // On a loaded machine about one Firebird 3 server in four takes SIGTERM and goes on
            // serving as if nothing came: that one is killed, and its loss must read the same.
            bool failed = test::Within(10, pollFails);
            if (!failed && signal != SIGKILL) {
                kill(archive.server.Pid(), SIGKILL);
                failed = test::Within(10, pollFails);
            }
            EXPECT_TRUE(failed) << "every poll of a server that was ended succeeded, " << what;
            archive.server.Stop();
        }
    }
}

}  // namespace
}  // namespace sarvonite
