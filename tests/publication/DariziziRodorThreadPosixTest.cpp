// Archives reached through a Firebird server of the tests' own, which the Linux suite starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>

#include "publication/Workspace.h"
#include "support/Environment.h"
#include "support/Files.h"
#include "support/Firebird.h"
#include "support/Stdout.h"

namespace sarvonite {
namespace {

using ::testing::ThrowsMessage;
using test::WaitUntil;
using Lines = std::vector<std::string>;

TEST_F(Workspace, ArchivesWhoseDatiIniNameTheSameServerAndAliasShareOneConnection) {
    const std::string shared = Archive("shared");
    test::FirebirdServer server({{"archivio", shared}});
    test::ScopedEnv password("ISC_PASSWORD", test::FirebirdServer::Password);
    for (const char* name : {"rossi", "bianchi"}) {
        std::filesystem::create_directory(dir / name);
        test::WriteFile(dir / name + "/dati.ini", "[CONFIG]\nNome Server=" + server.Host() + "\nAlias=archivio\n");
    }
    CreateUsers({{1, "R", "ATTIVO", dir / "rossi/r.fdb"}, {2, "B", "ATTIVO", dir / "bianchi/b.fdb"}});
    Tool();
    auto thread = Prepared();
    EXPECT_EQ(Codes(*thread), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(thread->Connections().size(), 1u);
    EXPECT_EQ(thread->PollingList().size(), 1u);
}

TEST_F(Workspace, AServerThatGoesAwayStopsOnlyItsArchiveUntilItIsBack) {
    const std::string shared = Archive("shared", {1});
    const std::string local = Archive("local", {2});
    auto server = std::make_unique<test::FirebirdServer>(std::map<std::string, std::string>{{"archivio", shared}});
    test::ScopedEnv password("ISC_PASSWORD", test::FirebirdServer::Password);
    std::filesystem::create_directory(dir / "rossi");
    test::WriteFile(dir / "rossi/dati.ini", "[CONFIG]\nNome Server=" + server->Host() + "\nAlias=archivio\n");
    CreateUsers({{1, "R", "ATTIVO", dir / "rossi/r.fdb"}, {2, "L", "ATTIVO", local}});
    Tool();  // marks nothing: every pass publishes both rows again
    const std::string served = server->Host() + ":archivio";
    const std::string servedRun = "1|R|PUBBLICAFOTO|1";
    auto count = [&](const std::string& ARun) {
        const Lines runs = Runs();
        return static_cast<size_t>(std::count(runs.begin(), runs.end(), ARun));
    };
    size_t servedAtRestart = 0;
    std::string out = test::CaptureStdout([&] {
        auto thread = Prepared();
        thread->SetReconnectInterval(std::chrono::milliseconds(300));
        thread->Start();
        ASSERT_TRUE(WaitUntil([&] { return count(servedRun) >= 1; }));
        server->Stop();
        const size_t runsAtStop = Runs().size();
        // The embedded archive goes on being published, pass after pass.
        EXPECT_TRUE(WaitUntil([&] { return Runs().size() >= runsAtStop + 3; }));
        EXPECT_FALSE(thread->Finished());
        servedAtRestart = count(servedRun);
        server->Start();
        EXPECT_TRUE(WaitUntil([&] { return count(servedRun) > servedAtRestart; }));
        thread->Terminate();
        thread->WaitFor();
    });
    const std::string failing = "Archivio " + served + " non raggiungibile: EIBInterBaseError: ";
    const std::string back = "Archivio " + served + " di nuovo raggiungibile\r\n";
    ASSERT_NE(out.find(failing), std::string::npos) << out;
    EXPECT_EQ(out.find(failing), out.rfind(failing)) << out;
    const std::string line = out.substr(out.find(failing));
    EXPECT_EQ(line.find("\r\n"), line.find_first_of("\r\n")) << "the message on one line: " << line;
    ASSERT_NE(out.find(back), std::string::npos) << out;
    EXPECT_EQ(out.find(back), out.rfind(back)) << out;
    EXPECT_LT(out.find(failing), out.find(back));
    EXPECT_GT(count("2|L|PUBBLICAFOTO|2"), servedAtRestart);
}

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
