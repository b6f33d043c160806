// The worker's own rules, through its seams: the order of its reads, runs and pauses, where it
// looks at its terminate request, what it says when an archive fails, and how often it tries
// a lost archive again. The clock is fake: no test here waits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/SystemError.h"
#include "publication/FakeWorld.h"
#include "support/Stdout.h"

namespace sarvonite {
namespace {

using ::testing::ElementsAre;
using test::FakeWorld;
using Journal = FakeWorld::Journal;

using test::Count;

TEST(TDariziziRodorThreadRules, EachPassReadsTheArchivesInOrderAndPublishesTheirRowsOneByOneThenPauses) {
    FakeWorld world;
    world.AddArchive("a.fdb", {3, 1});
    world.AddArchive("b.fdb", {2});
    world.AddArchive("c.fdb");
    // Users 1 and 2 share an archive: its rows go out as user 1's.
    world.AddUser({.code = 1, .ditta = "A1", .archivio = "a.fdb"});
    world.AddUser({.code = 2, .ditta = "A2", .archivio = "a.fdb"});
    world.AddUser({.code = 5, .ditta = "C5", .archivio = "c.fdb"});
    world.AddUser({.code = 8, .ditta = "Foto Bella", .archivio = "b.fdb"});
    // A failed run is the tool's business: the rows that follow still go out.
    world.exitCodes = {1, 2};
    auto thread = world.Prepared();
    const std::string out = world.Run(*thread, 2);

    const Journal pass = {"read a.fdb", "run 1 A1 PUBBLICAFOTO 1", "run 1 A1 PUBBLICAFOTO 3", "read c.fdb",
                          "read b.fdb", "run 8 \"Foto Bella\" PUBBLICAFOTO 2", "sleep 500"};
    // Each archive is opened once, user 2's with user 1's.
    Journal expected = {"connect", "open a.fdb", "open c.fdb", "open b.fdb"};
    for (int i = 0; i < 2; ++i) expected.insert(expected.end(), pass.begin(), pass.end());
    EXPECT_EQ(world.journal(), expected);
    // One command line a run, as the tool gets it.
    const std::string tool = "\"" + world.Dir() / "DariziziRodor.exe" + "\"";
    EXPECT_EQ(out.substr(0, out.find("\r\n") + 2), tool + " 1 A1 PUBBLICAFOTO 1\r\n");
    EXPECT_EQ(Count(out, "\r\n"), 6u) << out;
}

TEST(TDariziziRodorThreadRules, ATerminateRequestTakesEffectOnlyAtItsStopPoints) {
    struct Case {
        const char* when;
        Journal journal;
    } cases[] = {
        // The run under way ends; nothing more is read or run, and no pause follows.
        {"run 1", {"read a.fdb", "run 1 A1 PUBBLICAFOTO 1"}},
        // Rows already read: the first of them still goes out.
        {"read a.fdb", {"read a.fdb", "run 1 A1 PUBBLICAFOTO 1"}},
        // An archive without rows: the next one is not read.
        {"read e.fdb", {"read a.fdb", "run 1 A1 PUBBLICAFOTO 1", "run 1 A1 PUBBLICAFOTO 2", "read e.fdb"}},
        // The pause runs to its end, and no pass follows.
        {"sleep 1",
         {"read a.fdb", "run 1 A1 PUBBLICAFOTO 1", "run 1 A1 PUBBLICAFOTO 2", "read e.fdb", "read b.fdb",
          "run 3 B3 PUBBLICAFOTO 7", "sleep 500"}},
    };
    for (const Case& c : cases) {
        FakeWorld world;
        auto& a = world.AddArchive("a.fdb", {1, 2});
        auto& e = world.AddArchive("e.fdb");
        world.AddArchive("b.fdb", {7});
        world.AddUser({.code = 1, .ditta = "A1", .archivio = "a.fdb"});
        world.AddUser({.code = 2, .ditta = "E2", .archivio = "e.fdb"});
        world.AddUser({.code = 3, .ditta = "B3", .archivio = "b.fdb"});
        auto thread = world.Prepared();
        const std::string when = c.when;
        bool terminated = false;
        auto terminate = [&] {
            if (!terminated) thread->Terminate();
            terminated = true;
        };
        if (when == "run 1") world.onRun = [&](const std::string&) { terminate(); };
        if (when == "read a.fdb") a.onRead = terminate;
        if (when == "read e.fdb") e.onRead = terminate;
        if (when == "sleep 1") world.onSleep = [&](size_t) { terminate(); };
        world.Run(*thread, 10);
        EXPECT_EQ(world.Worked(), c.journal) << c.when;
        if (when == "sleep 1") {
            EXPECT_EQ(world.Elapsed(), std::chrono::milliseconds(500));
        }
    }
}

TEST(TDariziziRodorThreadRules, AThreadTerminatedBeforeItsStartNeverRuns) {
    FakeWorld world;
    world.AddArchive("a.fdb", {1});
    world.AddUser({.code = 1, .ditta = "A1", .archivio = "a.fdb"});
    auto thread = world.Prepared();
    thread->Terminate();
    EXPECT_EQ(world.Run(*thread, 1), "");
    EXPECT_EQ(world.Worked(), Journal{});
}

// Pass by pass, what the failing archive does and what the console hears.
TEST(TDariziziRodorThreadRules, AFailingArchiveIsSkippedAndSaidOnceUntilItWorksAgainAndEachOutageIsSaid) {
    FakeWorld world;
    // The rows stay pending, and go out at every pass.
    world.Settings("Attesa Massima Ripubblicazione=0\n");
    auto& bad = world.AddArchive("bad.fdb", {4});
    world.AddArchive("good.fdb", {1});
    world.AddUser({.code = 1, .ditta = "A1", .archivio = "bad.fdb"});
    world.AddUser({.code = 2, .ditta = "B1", .archivio = "good.fdb"});
    // Passes 1 to 3 fail (the client's message spans lines), 4 works, 5 fails again.
    const auto failure = test::ClientError("Dynamic SQL Error\r\nColumn unknown\nTIPOINVIO");
    bad.onRead = [&] {
        const size_t reads = world.Entries("read bad.fdb").size();
        if (reads <= 3 || reads == 5) bad.failures.push_back(failure);
    };
    auto thread = world.Prepared();
    const std::string out = world.Run(*thread, 6);

    const std::string failing = "Archivio bad.fdb non raggiungibile: EIBInterBaseError: "
                                "Dynamic SQL Error Column unknown TIPOINVIO\r\n";
    const std::string back = "Archivio bad.fdb di nuovo raggiungibile\r\n";
    const std::string tool = "\"" + world.Dir() / "DariziziRodor.exe" + "\"";
    const std::string good = tool + " 2 B1 PUBBLICAFOTO 1\r\n";
    const std::string bads = tool + " 1 A1 PUBBLICAFOTO 4\r\n";
    EXPECT_EQ(out, failing + good + good + good + back + bads + good + failing + good + back + bads + good) << out;
    // An error that did not end the connection leaves it open: the archive is read every pass.
    EXPECT_EQ(world.Entries("read bad.fdb").size(), 6u);
    EXPECT_TRUE(world.Entries("disconnect").empty());
    EXPECT_TRUE(world.Entries("reconnect").empty());
}

TEST(TDariziziRodorThreadRules, AnArchiveThatFailsForAnotherReasonSaysTheNewReasonOnce) {
    FakeWorld world;
    auto& bad = world.AddArchive("bad.fdb");
    world.AddUser({.code = 1, .ditta = "A1", .archivio = "bad.fdb"});
    auto thread = world.Prepared();
    const auto restart = test::ClientError("Error reading data from the connection.");
    const auto row = std::make_exception_ptr(EIBError("'photo-7' is not a valid integer value"));
    const auto other = test::ClientError("lock time-out on wait transaction");
    bad.failures = {restart, restart, row, row, other, other};
    const std::string out = world.Run(*thread, 8);
    EXPECT_EQ(out,
              "Archivio bad.fdb non raggiungibile: EIBInterBaseError: Error reading data from the connection.\r\n"
              "Archivio bad.fdb non raggiungibile: EIBError: 'photo-7' is not a valid integer value\r\n"
              "Archivio bad.fdb non raggiungibile: EIBInterBaseError: lock time-out on wait transaction\r\n"
              "Archivio bad.fdb di nuovo raggiungibile\r\n");
}

// The system's refusal to start the tool, as the process runner raises it.
std::exception_ptr Refused(int ACode) { return std::make_exception_ptr(EOSError::FromCode(ACode, "posix_spawn")); }

TEST(TDariziziRodorThreadRules, AToolThatCannotBeStartedIsSaidOnceEndsThePassAndIsCheckedBeforeEachPassUntilItIsBack) {
    FakeWorld world;
    world.AddArchive("a.fdb", {1, 2});
    world.AddArchive("b.fdb", {3});
    world.AddUser({.code = 1, .ditta = "A1", .archivio = "a.fdb"});
    world.AddUser({.code = 2, .ditta = "B2", .archivio = "b.fdb"});
    // Renamed away: the first start fails; while it is away the checks fail, once for another
    // reason; at the fourth check it is back.
    world.startFailures = {Refused(2)};
    world.checkFailures = {Refused(2), Refused(13), Refused(13)};
    auto thread = world.Prepared();
    const std::string out = world.Run(*thread, 5);

    EXPECT_EQ(world.Worked(), (Journal{"read a.fdb", "sleep 500", "check", "sleep 500", "check", "sleep 500", "check",
                                "sleep 500", "check", "read a.fdb", "run 1 A1 PUBBLICAFOTO 1", "run 1 A1 PUBBLICAFOTO 2",
                                "read b.fdb", "run 2 B2 PUBBLICAFOTO 3", "sleep 500"}));
    const std::string tool = world.Dir() / "DariziziRodor.exe";
    const std::string command = "\"" + tool + "\" ";
    EXPECT_EQ(out, command + "1 A1 PUBBLICAFOTO 1\r\n" +
                       "Strumento " + tool + " non avviabile: EOSError: System Error.  Code: 2. " +
                       SystemErrorText(2) + "\r\n" +
                       "Strumento " + tool + " non avviabile: EOSError: System Error.  Code: 13. " +
                       SystemErrorText(13) + "\r\n" +
                       "Strumento " + tool + " di nuovo avviabile\r\n" +
                       command + "1 A1 PUBBLICAFOTO 1\r\n" + command + "1 A1 PUBBLICAFOTO 2\r\n" +
                       command + "2 B2 PUBBLICAFOTO 3\r\n");
}

TEST(TDariziziRodorThreadRules, AToolThatIsBackIsSaidBackOnceAndNotCheckedAgain) {
    FakeWorld world;
    world.AddArchive("a.fdb", {1});
    world.AddUser({.code = 1, .ditta = "A1", .archivio = "a.fdb"});
    world.startFailures = {Refused(2)};
    world.checkFailures = {Refused(2)};
    auto thread = world.Prepared();
    const std::string out = world.Run(*thread, 8);

    EXPECT_EQ(Count(out, "di nuovo avviabile"), 1u) << out;
    EXPECT_EQ(world.Entries("check").size(), 2u);
    // Every pass reads but the second, whose check failed.
    EXPECT_EQ(world.Entries("read a.fdb").size(), 7u);
}

TEST(TDariziziRodorThreadRules, ALostArchiveIsClosedAndReopenedAtMostOnceEvery30Seconds) {
    FakeWorld world;
    // The rows stay pending, and go out at every pass.
    world.Settings("Attesa Massima Ripubblicazione=0\n");
    auto& lost = world.AddArchive("lost.fdb", {4}, "srv:lost");
    world.AddArchive("local.fdb", {1});
    world.AddUser({.code = 1, .ditta = "A1", .archivio = "lost.fdb"});
    world.AddUser({.code = 2, .ditta = "B1", .archivio = "local.fdb"});
    auto thread = world.Prepared();
    // The first read loses the connection; the server is back for the third attempt to reopen.
    lost.failures.push_back(test::ClientError("Error reading data from the connection.", true));
    const auto refused = test::ClientError("Unable to complete network request to host \"srv\".");
    lost.openFailures = {refused, refused};
    // The pauses of 500 ms are the fake clock's only time: pass N begins at (N - 1) * 500 ms.
    const std::string out = world.Run(*thread, 125);

    EXPECT_THAT(lost.opensAt, ElementsAre(0, 500, 30500, 60500));
    EXPECT_EQ(world.Entries("disconnect"), Journal{"disconnect srv:lost"});
    // Read at the first pass, then again only once it is open: the 122nd pass, at 60.5 s, on.
    EXPECT_EQ(world.Entries("read srv:lost").size(), 1u + (125 - 121));
    EXPECT_EQ(world.Entries("read local.fdb").size(), 125u);
    // The loss, then the reason the server is not reached, each said once.
    EXPECT_EQ(Count(out, "Archivio srv:lost non raggiungibile: EIBInterBaseError: Error reading data"), 1u) << out;
    EXPECT_EQ(Count(out, "Archivio srv:lost non raggiungibile: EIBInterBaseError: Unable to complete"), 1u) << out;
    EXPECT_EQ(Count(out, "non raggiungibile"), 2u) << out;
    EXPECT_EQ(Count(out, "Archivio srv:lost di nuovo raggiungibile\r\n"), 1u) << out;
    EXPECT_EQ(Count(out, " 1 A1 PUBBLICAFOTO 4\r\n"), 4u) << out;
}

TEST(TDariziziRodorThreadRules, AnArchivesReadTransactionIsRenewedBeforeTheFirstPollPastItsLifetime) {
    using Times = std::vector<int64_t>;
    const struct {
        const char* settings;
        size_t passes;
        Times local, served;
    } cases[] = {
        // A minute by default, from each archive's first read.
        {"", 250, {60000, 120000}, {60000, 120000}},
        {"Durata Massima Transazione=2\n", 13, {2000, 4000, 6000}, {2000, 4000, 6000}},
        // Never.
        {"Durata Massima Transazione=0\n", 250, {}, {}},
    };
    for (const auto& c : cases) {
        FakeWorld world;
        world.Settings(c.settings);
        auto& local = world.AddArchive("local.fdb");
        auto& served = world.AddArchive("served.fdb", {}, "srv:served");
        world.AddUser({.code = 1, .ditta = "A1", .archivio = "local.fdb"});
        world.AddUser({.code = 2, .ditta = "B1", .archivio = "served.fdb"});
        auto thread = world.Prepared();
        world.Run(*thread, c.passes);
        EXPECT_EQ(local.renewsAt, c.local) << c.settings;
        EXPECT_EQ(served.renewsAt, c.served) << c.settings;
        // Before that pass's read of the archive, never in place of it.
        const Journal worked = world.Worked();
        for (auto at = worked.begin(); at != worked.end(); ++at) {
            if (at->rfind("renew ", 0) != 0) continue;
            const std::string name = at->substr(6);
            const auto read = std::find_if(at + 1, worked.end(), [&](const std::string& AEntry) {
                return AEntry.rfind("renew ", 0) != 0 && AEntry.find(name) != std::string::npos;
            });
            EXPECT_TRUE(read != worked.end() && *read == "read " + name) << c.settings << *at;
        }
    }
}

TEST(TDariziziRodorThreadRules, AConnectionOpenedAgainCountsItsLifetimeFromItsOwnFirstRead) {
    FakeWorld world;
    world.Settings("Durata Massima Transazione=2\n");
    auto& lost = world.AddArchive("lost.fdb", {}, "srv:lost");
    world.AddUser({.code = 1, .ditta = "A1", .archivio = "lost.fdb"});
    // Lost at the read of 1.5 s, opened again at the next pass, first read at 2 s.
    world.onSleep = [&](size_t) {
        if (world.Elapsed().count() == 1500) lost.failures.push_back(test::ClientError("connection lost", true));
    };
    auto thread = world.Prepared();
    world.Run(*thread, 10);
    EXPECT_THAT(lost.opensAt, ElementsAre(0, 2000));
    EXPECT_THAT(lost.renewsAt, ElementsAre(4000));
}

}  // namespace
}  // namespace sarvonite
