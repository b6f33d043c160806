// A name that links to another file: the Linux suite's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "publication/DariziziRodorConnection.h"
#include "publication/ServedArchive.h"
#include "support/Firebird.h"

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
            kill(archive.server.Pid(), signal);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            TSarvoniteLogList list;
            try {
                connection.LoadLogs(list);
                ADD_FAILURE() << "a poll of a server that is gone succeeded, " << VersionName(engine);
            } catch (const EIBInterBaseError& error) {
                EXPECT_TRUE(error.ConnectionLost()) << VersionName(engine) << ": " << error.what();
                EXPECT_THAT(error.what(), ::testing::Not(HasSubstr("cursor"))) << VersionName(engine);
            }
            archive.server.Stop();
        }
    }
}

}  // namespace
}  // namespace sarvonite
