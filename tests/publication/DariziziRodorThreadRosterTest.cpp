// How the worker follows the user database once it runs: when it reads the roster again, what
// changes and what it says of each change. The clock is fake: no test here waits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "publication/FakeWorld.h"
#include "support/Files.h"
#include "support/Stdout.h"

namespace sarvonite {
namespace {

using test::FakeWorld;
using Journal = FakeWorld::Journal;

// The pass (1, 2...) of each entry AEntry of the worker's journal.
std::vector<size_t> PassesOf(const FakeWorld& AWorld, const std::string& AEntry) {
    std::vector<size_t> passes;
    size_t pass = 1;
    for (const auto& entry : AWorld.Worked()) {
        if (entry.rfind("sleep", 0) == 0) ++pass;
        if (entry == AEntry) passes.push_back(pass);
    }
    return passes;
}

std::vector<size_t> PassesReading(const FakeWorld& AWorld, const std::string& AName) {
    return PassesOf(AWorld, "read " + AName);
}

void SetInterval(FakeWorld& AWorld, const std::string& ASeconds) {
    AWorld.Settings("Intervallo Ricarica Utenti=" + ASeconds + "\n");
}

// Users 1 (archive a) and 2 (b) at the start; after the first pass, 2 is disabled, 3 is enabled
// on a new archive c, and 4 on an archive that cannot be opened yet.
struct Changes {
    FakeWorld world;
    std::unique_ptr<TDariziziRodorThread> thread;

    Changes() {
        // The rows stay pending, and go out at every pass: the passes show who is served.
        world.Settings("Attesa Massima Ripubblicazione=0\n");
        world.AddArchive("a.fdb", {1});
        world.AddArchive("b.fdb", {2});
        world.AddUser({.code = 1, .ditta = "A1", .archivio = "a.fdb"});
        world.AddUser({.code = 2, .ditta = "B2", .archivio = "b.fdb"});
    }
    void Prepare() { thread = world.Prepared(); }
    void Change() {
        world.AddArchive("c.fdb", {3});
        world.Users()[1].sarvonite = "NO";
        world.AddUser({.code = 3, .ditta = "C3", .archivio = "c.fdb"});
        world.AddUser({.code = 4, .ditta = "D4", .archivio = "x.fdb"});
    }
};

TEST(TDariziziRodorThreadRoster, AtItsIntervalTheRosterIsReadAgainAndEachChangeIsSaidOnce) {
    const struct {
        const char* setting;  // "Intervallo Ricarica Utenti", when given
        size_t firstPass;     // the first pass of the new roster
    } cases[] = {{nullptr, 601}, {"2", 5}, {"0300", 601}};
    for (const auto& c : cases) {
        Changes changes;
        if (c.setting) SetInterval(changes.world, c.setting);
        changes.Prepare();
        changes.world.onSleep = [&](size_t APauses) {
            if (APauses == 1) changes.Change();
        };
        const std::string out = changes.world.Run(*changes.thread, c.firstPass + 1);
        const std::string label = c.setting ? c.setting : "default";
        EXPECT_EQ(PassesReading(changes.world, "c.fdb"), (std::vector<size_t>{c.firstPass, c.firstPass + 1})) << label;
        EXPECT_EQ(PassesReading(changes.world, "b.fdb").back(), c.firstPass - 1) << label;
        EXPECT_EQ(changes.world.Entries("close"), Journal{"close b.fdb"}) << label;
        // The lines come before the first pass of the new roster, the users in code order.
        const std::string said = "Utente 2 rimosso, ditta B2\r\nUtente 3 aggiunto, ditta C3\r\n"
                                 "Utente 4 escluso: archivio x.fdb non apribile: EIBInterBaseError: "
                                 "I/O error for file \"x.fdb\"\r\n";
        const std::string tool = "\"" + changes.world.Dir() / "DariziziRodor.exe" + "\" ";
        const std::string newPass = tool + "1 A1 PUBBLICAFOTO 1\r\n" + tool + "3 C3 PUBBLICAFOTO 3\r\n";
        EXPECT_EQ(out.substr(out.size() - said.size() - 2 * newPass.size()), said + newPass + newPass) << label;
    }
}

TEST(TDariziziRodorThreadRoster, AnArchiveThatCouldNotBeOpenedIsTriedAtEachReadingAndSaidAgainOnlyWhenItsReasonChanges) {
    Changes changes;
    SetInterval(changes.world, "1");
    changes.Prepare();
    auto& world = changes.world;
    world.onSleep = [&](size_t APauses) {
        if (APauses == 1) changes.Change();
        // Still missing at the reading of pass 5; then another reason; then it is there.
        if (APauses == 6) world.AddArchive("x.fdb", {9}).openFailures = {test::ClientError("lock conflict")};
    };
    const std::string out = world.Run(*changes.thread, 11);
    // Tried at the readings of passes 3, 5, 7 and 9.
    EXPECT_EQ(world.Entries("open x.fdb").size(), 4u);
    auto count = [&](const std::string& APart) {
        size_t n = 0;
        for (size_t at = out.find(APart); at != std::string::npos; at = out.find(APart, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("Utente 4 escluso: archivio x.fdb non apribile: EIBInterBaseError: I/O error"), 1u) << out;
    EXPECT_EQ(count("Utente 4 escluso: archivio x.fdb non apribile: EIBInterBaseError: lock conflict\r\n"), 1u) << out;
    EXPECT_EQ(count("Utente 4 aggiunto, ditta D4\r\n"), 1u) << out;
    EXPECT_EQ(PassesReading(world, "x.fdb"), (std::vector<size_t>{9, 10, 11}));
}

TEST(TDariziziRodorThreadRoster, ARequestedReadingHappensBeforeTheNextPass) {
    Changes changes;
    changes.Prepare();
    changes.world.onSleep = [&](size_t APauses) {
        if (APauses == 1) changes.Change();
        if (APauses == 2) changes.thread->RequestReload();
    };
    changes.world.Run(*changes.thread, 3);
    EXPECT_EQ(PassesReading(changes.world, "b.fdb"), (std::vector<size_t>{1, 2}));
    EXPECT_EQ(PassesReading(changes.world, "c.fdb"), (std::vector<size_t>{3}));
}

TEST(TDariziziRodorThreadRoster, NoChangeInTheUserDatabaseSaysNothingAndKeepsTheConnections) {
    Changes changes;
    SetInterval(changes.world, "1");
    changes.Prepare();
    const std::string out = changes.world.Run(*changes.thread, 6);
    EXPECT_EQ(out.find("Utente"), std::string::npos) << out;
    EXPECT_EQ(changes.world.Entries("open"), (Journal{"open a.fdb", "open b.fdb"}));
    EXPECT_TRUE(changes.world.Entries("close").empty());
}

TEST(TDariziziRodorThreadRoster, AUserWhoseCompanyOrArchiveChangesIsDroppedAndAddedAgain) {
    Changes changes;
    SetInterval(changes.world, "1");
    changes.Prepare();
    auto& world = changes.world;
    world.onSleep = [&](size_t APauses) {
        if (APauses != 1) return;
        world.Users()[0].ditta = "A9";
        world.AddArchive("b2.fdb", {5});
        world.Users()[1].archivio = "b2.fdb";
    };
    const std::string out = world.Run(*changes.thread, 4);
    EXPECT_NE(out.find("Utente 1 rimosso, ditta A1\r\nUtente 2 rimosso, ditta B2\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Utente 1 aggiunto, ditta A9\r\nUtente 2 aggiunto, ditta B2\r\n"), std::string::npos) << out;
    EXPECT_EQ(world.Entries("run").back(), "run 2 B2 PUBBLICAFOTO 5");
    // User 1's archive is still the one open: the connection opened to compare goes at once;
    // no user names b any more.
    EXPECT_EQ(world.Entries("close"), (Journal{"close a.fdb", "close b.fdb"}));
}

TEST(TDariziziRodorThreadRoster, AUserDatabaseThatCannotBeReachedAtTheStartIsTriedEvery30SecondsUntilItIs) {
    FakeWorld world;
    world.AddArchive("a.fdb", {1});
    world.AddUser({.code = 1, .ditta = "A1", .archivio = "a.fdb"});
    const auto down = test::ClientError("Unable to complete network request to host \"srv\".");
    world.connectFailures = {down, down};
    auto thread = std::make_unique<TDariziziRodorThread>(world.Dir() / "ParametriTolvane.ini", world.Dir().Path(),
                                                         world.Env());
    EXPECT_THROW(thread->Initialize(), Exception);
    EXPECT_TRUE(thread->CanPublish());
    const std::string out = world.Run(*thread, 3);
    // At the start, then 30 and 60 s later, when it is reached and the users come; the same
    // failure is not said again, and its end is said once.
    EXPECT_EQ(world.Worked(), (Journal{"sleep 30000", "connect", "sleep 30000", "connect", "open a.fdb", "read a.fdb",
                                       "run 1 A1 PUBBLICAFOTO 1", "sleep 500"}));
    const std::string tool = "\"" + world.Dir() / "DariziziRodor.exe" + "\" ";
    EXPECT_EQ(out, "Utenti di nuovo aggiornati\r\nUtente 1 aggiunto, ditta A1\r\n" + tool + "1 A1 PUBBLICAFOTO 1\r\n");
}

TEST(TDariziziRodorThreadRoster, ARosterThatCannotBeReadAtTheStartIsReadAgainAfter30Seconds) {
    FakeWorld world;
    world.AddArchive("a.fdb", {1});
    world.AddUser({.code = 1, .ditta = "A1", .archivio = "a.fdb"});
    world.codesFailures = {test::ClientError("deadlock")};
    auto thread = std::make_unique<TDariziziRodorThread>(world.Dir() / "ParametriTolvane.ini", world.Dir().Path(),
                                                         world.Env());
    thread->Initialize();
    EXPECT_THROW(thread->LoadUsers(), EIBInterBaseError);
    EXPECT_TRUE(thread->Users().empty());
    const std::string out = world.Run(*thread, 2);
    EXPECT_EQ(world.Worked(),
              (Journal{"sleep 30000", "connect", "open a.fdb", "read a.fdb", "run 1 A1 PUBBLICAFOTO 1", "sleep 500"}));
    EXPECT_EQ(out.rfind("Utenti di nuovo aggiornati\r\nUtente 1 aggiunto, ditta A1\r\n", 0), 0u) << out;
}

// A server's restart ends the user database's connection: the next reading finds it lost,
// connects again and reads at once, saying nothing.
TEST(TDariziziRodorThreadRoster, AReadingThatFindsTheConnectionLostConnectsAgainAndReadsAtOnceSilently) {
    Changes changes;
    changes.Prepare();
    auto& world = changes.world;
    world.onSleep = [&](size_t APauses) {
        if (APauses != 1) return;
        changes.Change();
        world.codesFailures = {test::ClientError("Error reading data from the connection.", true)};
        changes.thread->RequestReload();
    };
    const std::string out = world.Run(*changes.thread, 3);
    EXPECT_EQ(PassesOf(world, "connect"), (std::vector<size_t>{2}));
    EXPECT_EQ(PassesReading(world, "c.fdb"), (std::vector<size_t>{2, 3}));
    EXPECT_EQ(PassesReading(world, "b.fdb"), (std::vector<size_t>{1}));
    EXPECT_EQ(out.find("Utenti"), std::string::npos) << out;
    EXPECT_NE(out.find("Utente 2 rimosso, ditta B2\r\nUtente 3 aggiunto, ditta C3\r\n"), std::string::npos) << out;
}

TEST(TDariziziRodorThreadRoster, ARosterThatCannotBeReadIsKeptAndSaidOnceThenReadAgainAfter30SecondsOrTheInterval) {
    const struct {
        const char* setting;
        std::vector<size_t> connects;  // the passes that connect the user database again first
    } cases[] = {{nullptr, {2, 62}}, {"10", {2, 22}}};
    for (const auto& c : cases) {
        Changes changes;
        if (c.setting) SetInterval(changes.world, c.setting);
        changes.Prepare();
        auto& world = changes.world;
        const auto lost = test::ClientError("Error reading data from the connection.", true);
        // Asked for at the first pause: read at pass 2, and failing, also once connected again.
        world.onSleep = [&](size_t APauses) {
            if (APauses != 1) return;
            changes.Change();
            world.codesFailures = {lost, lost};
            changes.thread->RequestReload();
        };
        const size_t last = c.connects.back();
        const std::string out = world.Run(*changes.thread, last + 1);
        const std::string label = c.setting ? c.setting : "default";
        EXPECT_EQ(PassesOf(world, "connect"), c.connects) << label;
        const std::string failure = "Utenti non aggiornati: EIBInterBaseError: Error reading data from the connection.\r\n";
        ASSERT_NE(out.find(failure), std::string::npos) << out;
        EXPECT_EQ(out.find("Utenti non aggiornati"), out.rfind("Utenti non aggiornati")) << out;
        // The roster stays as it was until it is read.
        EXPECT_EQ(PassesOf(world, "read b.fdb").back(), last - 1) << label;
        EXPECT_EQ(PassesOf(world, "read c.fdb"), (std::vector<size_t>{last, last + 1})) << label;
        // The reading that works again says so, once.
        EXPECT_EQ(out.find("Utenti di nuovo aggiornati\r\n"), out.rfind("Utenti di nuovo aggiornati")) << out;
        EXPECT_NE(out.find("Utenti di nuovo aggiornati\r\n"), std::string::npos) << out;
        EXPECT_EQ(PassesOf(world, "read a.fdb").size(), last + 1) << label;
    }
}

TEST(TDariziziRodorThreadRoster, UsersLeftOutForAFailureAreToldAtTheStartAndNotAgainWhileNothingChanges) {
    FakeWorld world;
    SetInterval(world, "1");
    world.AddArchive("a.fdb", {1});
    world.AddUser({.code = 1, .ditta = "A1", .archivio = "a.fdb"});
    world.AddUser({.code = 2, .ditta = "B2", .archivio = "x.fdb"});
    world.AddUser({.code = 3, .ditta = "C3", .archivio = "a.fdb", .readable = false});
    // Enabled but naming no archive: nothing failed, nothing to say.
    world.AddUser({.code = 4, .ditta = "D4", .archivio = ""});
    std::unique_ptr<TDariziziRodorThread> thread;
    // The program says them after the roster, once: loading says nothing itself.
    EXPECT_EQ(test::CaptureStdout([&] { thread = world.Prepared(); }), "");
    ASSERT_EQ(thread->Users().size(), 1u);
    EXPECT_EQ(thread->LeftOut(),
              (std::vector<std::string>{
                  "Utente 2 escluso: archivio x.fdb non apribile: EIBInterBaseError: I/O error for file \"x.fdb\"",
                  "Utente 3 escluso: Exception: Utente 3 illeggibile"}));
    const std::string out = world.Run(*thread, 6);
    EXPECT_EQ(out.find("Utente"), std::string::npos) << out;
    EXPECT_EQ(world.Entries("open x.fdb").size(), 3u);
}

TEST(TDariziziRodorThreadRoster, AnIntervalThatIsNoWholeNumberOfSecondsIsRefusedAtTheStart) {
    for (const char* value : {"abc", "0", "-5", "1.5", "10s", "9999999999"}) {
        FakeWorld world;
        SetInterval(world, value);
        TDariziziRodorThread thread(world.Dir() / "ParametriTolvane.ini", world.Dir().Path(), world.Env());
        EXPECT_THAT([&] { thread.Initialize(); },
                    ::testing::ThrowsMessage<Exception>("File \"" + world.Dir() / "ParametriTolvane.ini" +
                                                        "\": valore non valido per \"Intervallo Ricarica Utenti\": " +
                                                        value))
            << value;
        EXPECT_FALSE(thread.CanPublish()) << value;
        EXPECT_TRUE(world.Entries("connect").empty()) << value;
    }
}

}  // namespace
}  // namespace sarvonite
