// How the worker keeps the publisher tool from stalling or flooding the service: a row that runs
// leave pending waits longer and longer, a run that lasts is said, and one past the limit is
// ended. The clock is fake: no test here waits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>

#include "publication/FakeWorld.h"

namespace sarvonite {
namespace {

using ::testing::ElementsAre;
using test::FakeWorld;
using Journal = FakeWorld::Journal;
using Times = std::vector<int64_t>;

// When each row was run, in ms of the fake clock, by the command line after the tool's path.
class RunRecorder {
public:
    // After what the world's runs did before.
    explicit RunRecorder(FakeWorld& AWorld) {
        AWorld.onRun = [this, &AWorld, previous = AWorld.onRun](const std::string& ACommandLine) {
            if (previous) previous(ACommandLine);
            FTimes[ACommandLine.substr(ACommandLine.find('"', 1) + 2)].push_back(AWorld.Elapsed().count());
        };
    }
    const Times& operator[](const std::string& AArguments) { return FTimes[AArguments]; }

private:
    std::map<std::string, Times> FTimes;
};

std::vector<std::string> Lines(const std::string& AOut) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < AOut.size();) {
        const size_t end = AOut.find("\r\n", at);
        lines.push_back(AOut.substr(at, end - at));
        at = end == std::string::npos ? AOut.size() : end + 2;
    }
    return lines;
}

// The lines that are not command lines.
std::vector<std::string> Said(const std::string& AOut) {
    std::vector<std::string> said;
    for (const auto& line : Lines(AOut)) {
        if (line.empty() || line[0] != '"') said.push_back(line);
    }
    return said;
}

TEST(TDariziziRodorThreadRuns, ARowLeftPendingWaitsLongerAfterEachRunUpToTheCapWhileTheOthersGoOn) {
    struct Case {
        const char* settings;
        size_t passes;
        Times runs;
        std::vector<std::string> said;
    } cases[] = {
        // At the next pass the first time, then after 1 s, 2 s and the cap of 4 s; it is never
        // given up.
        {"Attesa Massima Ripubblicazione=4\n", 24, {0, 500, 1500, 3500, 7500, 11500},
         {"Riga 1 dell'utente 1 lasciata in attesa dal programma: nuovo tentativo fra 1 s",
          "Riga 1 dell'utente 1 ancora in attesa: un nuovo tentativo ogni 4 s"}},
        // The default cap: a minute.
        {"", 470, {0, 500, 1500, 3500, 7500, 15500, 31500, 63500, 123500, 183500},
         {"Riga 1 dell'utente 1 lasciata in attesa dal programma: nuovo tentativo fra 1 s",
          "Riga 1 dell'utente 1 ancora in attesa: un nuovo tentativo ogni 60 s"}},
        // A cap of a second is reached at once.
        {"Attesa Massima Ripubblicazione=1\n", 8, {0, 500, 1500, 2500, 3500},
         {"Riga 1 dell'utente 1 lasciata in attesa dal programma: nuovo tentativo fra 1 s"}},
        // No pauses: at every pass, as the tool's first users knew it.
        {"Attesa Massima Ripubblicazione=0\n", 6, {0, 500, 1000, 1500, 2000, 2500}, {}},
    };
    for (const Case& c : cases) {
        FakeWorld world;
        world.Settings(c.settings);
        world.AddArchive("a.fdb", {1});
        auto& b = world.AddArchive("b.fdb");
        world.AddUser({.code = 1, .ditta = "A1", .archivio = "a.fdb"});
        world.AddUser({.code = 2, .ditta = "B2", .archivio = "b.fdb"});
        // The tool fails and marks nothing, but for a row of the other user that comes at 2.5 s.
        world.exitCodes.assign(c.passes, 1);
        world.onSleep = [&](size_t) {
            if (world.Elapsed().count() == 2500) b.pending = {7};
        };
        world.onRun = [&](const std::string& ACommandLine) {
            if (ACommandLine.ends_with(" 7")) b.pending.clear();
        };
        RunRecorder runs(world);
        auto thread = world.Prepared();
        const std::string out = world.Run(*thread, c.passes);

        EXPECT_EQ(runs["1 A1 PUBBLICAFOTO 1"], c.runs) << c.settings;
        EXPECT_EQ(runs["2 B2 PUBBLICAFOTO 7"].front(), 2500) << c.settings;
        EXPECT_EQ(Said(out), c.said) << c.settings;
        // Every pass still reads it: a row that is marked meanwhile is seen at once.
        EXPECT_EQ(world.Entries("read a.fdb").size(), c.passes) << c.settings;
    }
}

TEST(TDariziziRodorThreadRuns, ARowNoLongerPendingOrWhoseArchiveWasOpenedAgainStartsAfresh) {
    FakeWorld world;
    world.Settings("Attesa Massima Ripubblicazione=8\n");
    auto& a = world.AddArchive("a.fdb", {1, 2}, "srv:a");
    world.AddUser({.code = 1, .ditta = "A1", .archivio = "a.fdb"});
    RunRecorder runs(world);
    world.onSleep = [&](size_t) {
        const auto now = world.Elapsed().count();
        // Row 1 is marked at 3 s and pending again (a new sending) at 4 s.
        if (now == 3000) a.pending = {2};
        if (now == 4000) a.pending = {1, 2};
        // At 10 s the connection is lost, and opened again at the next pass.
        if (now == 10000) a.failures.push_back(test::ClientError("connection lost", true));
    };
    auto thread = world.Prepared();
    world.Run(*thread, 25);

    // Row 2: 0, 0.5, 1.5, 3.5, 7.5 s; the connection lost at 10 s and opened again at the next
    // pass forgets it: at 10.5 s it goes at once, then at 11 s and 12 s.
    EXPECT_THAT(runs["1 A1 PUBBLICAFOTO 2"], ElementsAre(0, 500, 1500, 3500, 7500, 10500, 11000, 12000));
    // Row 1 as row 2 until it is marked; from 4 s afresh: 4, 4.5, 5.5, 7.5 s; then as row 2.
    EXPECT_THAT(runs["1 A1 PUBBLICAFOTO 1"], ElementsAre(0, 500, 1500, 4000, 4500, 5500, 7500, 10500, 11000, 12000));
    EXPECT_EQ(world.Entries("open a.fdb").size(), 2u);
}

TEST(TDariziziRodorThreadRuns, ARunPastTheLimitIsEndedAndSaidTheNextRowsGoOnAndItsRowComesBackAfterItsPause) {
    struct Case {
        FakeWorld::RunEnd end;
        Journal ending;
        size_t sleeps;
    } cases[] = {
        // Asked to end, the tool ends; what it started goes with it.
        {FakeWorld::RunEnd::Hangs, {"terminate", "kill"}, 4},
        // One that does not is killed once the grace has passed.
        {FakeWorld::RunEnd::HangsPastTerminate, {"terminate", "sleep 5000", "kill"}, 5},
    };
    for (const Case& c : cases) {
        FakeWorld world;
        world.Settings("Tempo Massimo Pubblicazione=2\nAttesa Massima Ripubblicazione=4\n");
        world.AddArchive("a.fdb", {1, 3});
        world.AddArchive("b.fdb", {2});
        world.AddUser({.code = 1, .ditta = "A1", .archivio = "a.fdb"});
        world.AddUser({.code = 2, .ditta = "B2", .archivio = "b.fdb"});
        world.runEnds = {c.end};
        auto thread = world.Prepared();
        const std::string out = world.Run(*thread, c.sleeps);

        Journal expected = {"read a.fdb", "run 1 A1 PUBBLICAFOTO 1", "sleep 2000"};
        expected.insert(expected.end(), c.ending.begin(), c.ending.end());
        // The next rows at once; row 1 again at the next pass, its first time back.
        const Journal rest = {"run 1 A1 PUBBLICAFOTO 3", "read b.fdb", "run 2 B2 PUBBLICAFOTO 2", "sleep 500",
                              "read a.fdb", "run 1 A1 PUBBLICAFOTO 1", "run 1 A1 PUBBLICAFOTO 3", "read b.fdb",
                              "run 2 B2 PUBBLICAFOTO 2", "sleep 500", "read a.fdb", "read b.fdb", "sleep 500"};
        expected.insert(expected.end(), rest.begin(), rest.end());
        EXPECT_EQ(world.Worked(), expected);
        EXPECT_EQ(Said(out).front(), "Pubblicazione della riga 1 dell'utente 1 interrotta dopo 2 s: superato il Tempo "
                                     "Massimo Pubblicazione");
    }
}

TEST(TDariziziRodorThreadRuns, ARunThatLastsIsSaidEveryTenMinutesUntilItEnds) {
    FakeWorld world;
    world.AddArchive("a.fdb", {4});
    world.AddUser({.code = 7, .ditta = "A7", .archivio = "a.fdb"});
    world.runEnds = {FakeWorld::RunEnd::Hangs};
    // No limit: it ends by itself after 30 minutes, before a third word.
    world.onSleep = [&](size_t) {
        if (world.Elapsed() == std::chrono::minutes(30)) world.EndRun();
    };
    auto thread = world.Prepared();
    const std::string out = world.Run(*thread, 4);

    EXPECT_THAT(world.Worked(), ElementsAre("read a.fdb", "run 7 A7 PUBBLICAFOTO 4", "sleep 600000", "sleep 600000",
                                            "sleep 600000", "sleep 500"));
    const std::vector<std::string> said = Said(out);
    ASSERT_EQ(said.size(), 2u) << out;
    const std::regex word("Pubblicazione della riga 4 dell'utente 7 in corso da (10|20) minuti, dal "
                          "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d");
    EXPECT_TRUE(std::regex_match(said[0], word) && said[0].find("da 10 minuti") != std::string::npos) << said[0];
    EXPECT_TRUE(std::regex_match(said[1], word) && said[1].find("da 20 minuti") != std::string::npos) << said[1];
    EXPECT_EQ(said[0].substr(said[0].find(", dal")), said[1].substr(said[1].find(", dal")));
}

TEST(TDariziziRodorThreadRuns, AStopDuringARunWaitsForItUnlessTheLimitEndsItFirst) {
    for (const char* settings : {"", "Tempo Massimo Pubblicazione=3\n"}) {
        FakeWorld world;
        world.Settings(settings);
        world.AddArchive("a.fdb", {1, 2});
        world.AddUser({.code = 1, .ditta = "A1", .archivio = "a.fdb"});
        world.runEnds = {FakeWorld::RunEnd::Hangs};
        auto thread = world.Prepared();
        world.onRun = [&](const std::string&) { thread->Terminate(); };
        // Without a limit the run is waited for: it ends by itself, an hour on.
        world.onSleep = [&](size_t) {
            if (world.Elapsed() >= std::chrono::hours(1)) world.EndRun();
        };
        world.Run(*thread, 100);
        EXPECT_EQ(world.Worked().back(), *settings ? "kill" : "sleep 600000") << settings;
        EXPECT_EQ(world.Entries("run").size(), 1u) << settings;
        EXPECT_EQ(world.Elapsed(), *settings ? std::chrono::seconds(3) : std::chrono::hours(1)) << settings;
        EXPECT_FALSE(thread->LeftBehind());
    }
}

TEST(TDariziziRodorThreadRuns, ALimitOrACapThatIsNoWholeNumberOfSecondsIsRefusedAtTheStart) {
    for (const char* key : {"Tempo Massimo Pubblicazione", "Attesa Massima Ripubblicazione", "Durata Massima Transazione"}) {
        for (const char* value : {"abc", "-5", "1.5", "10s", "9999999999"}) {
            FakeWorld world;
            world.Settings(std::string(key) + "=" + value + "\n");
            TDariziziRodorThread thread(world.Dir() / "ParametriTolvane.ini", world.Dir().Path(), world.Env());
            EXPECT_THAT([&] { thread.Initialize(); },
                        ::testing::ThrowsMessage<Exception>("File \"" + world.Dir() / "ParametriTolvane.ini" +
                                                            "\": valore non valido per \"" + key + "\": " + value))
                << key << value;
            EXPECT_FALSE(thread.CanPublish());
        }
        // 0 is no limit, or no pauses.
        FakeWorld world;
        world.Settings(std::string(key) + "= 0 \n");
        TDariziziRodorThread thread(world.Dir() / "ParametriTolvane.ini", world.Dir().Path(), world.Env());
        EXPECT_NO_THROW(thread.Initialize()) << key;
    }
}

}  // namespace
}  // namespace sarvonite
