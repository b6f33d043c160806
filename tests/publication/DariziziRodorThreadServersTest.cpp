// How the worker keeps a server that does not answer, or an archive that does not open, from
// holding up the others, and how it stops when one does. The clock is fake; what never answers
// is held by the fake world until the test ends.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "publication/FakeWorld.h"
#include "support/Files.h"
#include "support/ServiceFolder.h"
#include "support/Stdout.h"

namespace sarvonite {
namespace {

using test::FakeWorld;
using Journal = FakeWorld::Journal;

size_t Count(const Journal& AJournal, const std::string& AEntry) {
    return static_cast<size_t>(std::count(AJournal.begin(), AJournal.end(), AEntry));
}

void SetInterval(FakeWorld& AWorld, const std::string& ASeconds) {
    AWorld.Settings("Intervallo Ricarica Utenti=" + ASeconds + "\n");
}

TEST(TDariziziRodorThreadServers, AServerThatNeverAnswersHoldsUpOnlyItsOwnArchivesAndTheStopLeavesItBehind) {
    FakeWorld world;
    // The rows stay pending, and go out at every pass.
    world.Settings("Attesa Massima Ripubblicazione=0\n");
    world.AddArchive("x.fdb", {5}, "silent:x").holdReads = true;
    world.AddArchive("b.fdb", {1});
    world.AddArchive("y.fdb", {2}, "other:y");
    world.AddUser({.code = 1, .ditta = "X1", .archivio = "x.fdb"});
    world.AddUser({.code = 2, .ditta = "B2", .archivio = "b.fdb"});
    world.AddUser({.code = 3, .ditta = "Y3", .archivio = "y.fdb"});
    auto thread = world.Prepared();
    ASSERT_EQ(thread->Users().size(), 3u);
    world.Run(*thread, 4);
    const Journal worked = world.Worked();
    EXPECT_EQ(Count(worked, "read silent:x"), 1u);
    EXPECT_EQ(Count(worked, "run 2 B2 PUBBLICAFOTO 1"), 4u);
    EXPECT_EQ(Count(worked, "run 3 Y3 PUBBLICAFOTO 2"), 4u);
    EXPECT_EQ(Count(worked, "run 1 X1 PUBBLICAFOTO 5"), 0u);
    // The stop waited for the held read for a while, then left it.
    EXPECT_TRUE(thread->LeftBehind());
    EXPECT_EQ(worked.back(), "sleep 2000");
    EXPECT_EQ(world.Elapsed(), std::chrono::milliseconds(4 * 500 + 2000));
}

TEST(TDariziziRodorThreadServers, ARunUnderWayIsWaitedForAndAStopWithNothingHeldLeavesNothingBehind) {
    FakeWorld world;
    world.AddArchive("b.fdb", {1});
    world.AddArchive("y.fdb", {2}, "other:y");
    world.AddUser({.code = 2, .ditta = "B2", .archivio = "b.fdb"});
    world.AddUser({.code = 3, .ditta = "Y3", .archivio = "y.fdb"});
    auto thread = world.Prepared();
    world.onRun = [&](const std::string&) { thread->Terminate(); };
    world.Run(*thread, 10);
    EXPECT_EQ(world.Entries("run").size(), 1u);
    EXPECT_FALSE(thread->LeftBehind());
    EXPECT_EQ(world.Entries("sleep"), Journal{});
}

TEST(TDariziziRodorThreadServers, AnArchiveThatDoesNotOpenAtTheStartHoldsUpTheRosterOnlyUntilTheOthersHaveOpened) {
    FakeWorld world;
    // The rows stay pending, and go out at every pass.
    world.Settings("Attesa Massima Ripubblicazione=0\n");
    world.openBeside = true;
    world.AddArchive("x.fdb", {5}).holdOpens = true;
    world.AddArchive("a.fdb", {1});
    world.AddUser({.code = 1, .ditta = "A1", .archivio = "a.fdb"});
    world.AddUser({.code = 2, .ditta = "X2", .archivio = "x.fdb"});
    std::unique_ptr<TDariziziRodorThread> thread;
    EXPECT_EQ(test::CaptureStdout([&] { thread = world.Prepared(); }), "");
    ASSERT_EQ(thread->Users().size(), 1u);
    EXPECT_EQ(thread->Users()[0]->IdUtente(), 1);
    EXPECT_TRUE(thread->LeftOut().empty());
    // The roster of the start waited a second after the last archive that opened.
    EXPECT_EQ(world.Elapsed(), TDariziziRodorThread::OpeningPatience);
    const std::string out = world.Run(*thread, 4);
    EXPECT_EQ(world.Entries("run 1 A1 PUBBLICAFOTO 1").size(), 3u);
    EXPECT_EQ(out.find("Utente 2"), std::string::npos) << out;
    EXPECT_TRUE(thread->LeftBehind());
}

TEST(TDariziziRodorThreadServers, AnArchiveThatDoesNotOpenWhileItRunsHoldsUpNobodyAndOneThatOpensLateJoins) {
    FakeWorld world;
    // The rows stay pending, and go out at every pass.
    world.Settings("Attesa Massima Ripubblicazione=0\n");
    world.openBeside = true;
    SetInterval(world, "1");
    world.AddArchive("a.fdb", {1});
    world.AddUser({.code = 1, .ditta = "A1", .archivio = "a.fdb"});
    auto thread = world.Prepared();
    world.onSleep = [&](size_t APauses) {
        if (APauses != 1) return;
        world.AddArchive("x.fdb", {5}).holdOpens = true;
        world.AddArchive("c.fdb", {3});
        world.AddUser({.code = 2, .ditta = "X2", .archivio = "x.fdb"});
        world.AddUser({.code = 3, .ditta = "C3", .archivio = "c.fdb"});
    };
    const std::string out = world.Run(*thread, 6);
    // Every pass publishes a; c from the pass after its opening; x never, and nothing waits for it.
    EXPECT_EQ(world.Entries("run 1 A1 PUBBLICAFOTO 1").size(), 6u);
    EXPECT_GE(world.Entries("run 3 C3 PUBBLICAFOTO 3").size(), 3u);
    EXPECT_EQ(world.Entries("open x.fdb").size(), 1u) << "an archive being opened is not opened again";
    EXPECT_NE(out.find("Utente 3 aggiunto, ditta C3\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Utente 2"), std::string::npos) << out;
    EXPECT_TRUE(thread->LeftBehind());
}

TEST(TDariziziRodorThreadServers, AReadingThatFailsHalfWayLeavesTheRosterWholeUntilOneWorks) {
    FakeWorld world;
    // The rows stay pending, and go out at every pass.
    world.Settings("Attesa Massima Ripubblicazione=0\n");
    SetInterval(world, "1");
    world.AddArchive("a.fdb", {1});
    world.AddArchive("b.fdb", {2});
    world.AddArchive("c.fdb", {3});
    world.AddUser({.code = 1, .ditta = "A1", .archivio = "a.fdb"});
    world.AddUser({.code = 2, .ditta = "B2", .archivio = "b.fdb"});
    world.AddUser({.code = 3, .ditta = "C3", .archivio = "c.fdb"});
    auto thread = world.Prepared();
    world.onSleep = [&](size_t APauses) {
        // User 1 is disabled and user 2's parameters cannot be read, then they can again.
        if (APauses == 1) {
            world.Users()[0].sarvonite = "NO";
            world.Users()[1].paramsReadable = false;
        }
        if (APauses == 6) world.Users()[1].paramsReadable = true;
    };
    const std::string out = world.Run(*thread, 8);
    const std::string said = "Utenti non aggiornati: EIBInterBaseError: deadlock\r\n";
    ASSERT_NE(out.find(said), std::string::npos) << out;
    EXPECT_EQ(out.find(said), out.rfind(said)) << out;
    // User 1 stays until the reading that works, at pass 7; then it goes, alone.
    EXPECT_EQ(world.Entries("run 1 A1 PUBBLICAFOTO 1").size(), 6u);
    EXPECT_EQ(world.Entries("run 2 B2 PUBBLICAFOTO 2").size(), 8u);
    EXPECT_EQ(world.Entries("run 3 C3 PUBBLICAFOTO 3").size(), 8u);
    EXPECT_NE(out.find("Utenti di nuovo aggiornati\r\nUtente 1 rimosso, ditta A1\r\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("rimosso"), out.rfind("rimosso")) << out;
}

// The reading comes while the server of user 1's archive is still reading: the rows it then
// finds are nobody's to publish.
TEST(TDariziziRodorThreadServers, RowsFoundForAUserDisabledDuringTheirReadAreNotHandedOut) {
    FakeWorld world;
    // The rows stay pending, and go out at every pass.
    world.Settings("Attesa Massima Ripubblicazione=0\n");
    auto& x = world.AddArchive("x.fdb", {5}, "slow:x");
    world.AddArchive("b.fdb", {1});
    world.AddUser({.code = 1, .ditta = "X1", .archivio = "x.fdb"});
    world.AddUser({.code = 2, .ditta = "B2", .archivio = "b.fdb"});
    auto thread = world.Prepared();
    x.onRead = [&] {
        if (world.Entries("read slow:x").size() != 2) return;
        world.Users()[0].sarvonite = "NO";
        const int read = world.codesRead;
        thread->RequestReload();
        test::WaitUntil([&] { return world.codesRead > read; });
    };
    const std::string out = world.Run(*thread, 3);
    EXPECT_EQ(world.Entries("run 1 X1 PUBBLICAFOTO 5").size(), 1u);
    EXPECT_EQ(world.Entries("run 2 B2 PUBBLICAFOTO 1").size(), 3u);
    EXPECT_EQ(world.Entries("read slow:x").size(), 2u);
    EXPECT_NE(out.find("Utente 1 rimosso, ditta X1\r\n"), std::string::npos) << out;
}

TEST(TDariziziRodorThreadServers, AReadingThatDisablesEveryUserDropsThemAll) {
    FakeWorld world;
    world.AddArchive("a.fdb", {1});
    world.AddArchive("b.fdb", {2});
    world.AddUser({.code = 1, .ditta = "A1", .archivio = "a.fdb"});
    world.AddUser({.code = 2, .ditta = "B2", .archivio = "b.fdb"});
    auto thread = world.Prepared();
    world.onSleep = [&](size_t APauses) {
        if (APauses != 1) return;
        for (auto& user : world.Users()) user.sarvonite = "NO";
        thread->RequestReload();
    };
    const std::string out = world.Run(*thread, 3);
    EXPECT_EQ(world.Entries("read").size(), 2u);
    EXPECT_EQ(world.Entries("close"), (Journal{"close a.fdb", "close b.fdb"}));
    EXPECT_NE(out.find("Utente 1 rimosso, ditta A1\r\nUtente 2 rimosso, ditta B2\r\n"), std::string::npos) << out;
    EXPECT_TRUE(thread->Users().empty());
}

}  // namespace
}  // namespace sarvonite
