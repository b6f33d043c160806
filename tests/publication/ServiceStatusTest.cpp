// What the worker shows of itself: the snapshot it publishes after each poll and each run, on
// the fake clock, read as a status page reads it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/Exception.h"
#include "publication/FakeWorld.h"
#include "publication/ServiceStatus.h"

namespace sarvonite {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using test::FakeWorld;

// Throws when no archive has the name, so a wrong name fails the test by itself and callers need
// no check. The reference points into the snapshot, so the snapshot must be held for as long as it
// is used.
const TArchiveStatus& ArchiveNamed(const TServiceStatus& AStatus, const std::string& AName) {
    for (const auto& archive : AStatus.Archives) {
        if (archive->Name == AName) return *archive;
    }
    throw std::runtime_error("no archive " + AName);
}

// Unlike ArchiveNamed, gives null for a server that is not there, so a test can assert on the
// pointer before reading through it. The pointer is into the snapshot's own list and lasts no
// longer than that.
const TServerStatus* ServerNamed(const TServiceStatus& AStatus, const std::string& AName) {
    for (const auto& server : AStatus.Servers) {
        if (server.Server == AName) return &server;
    }
    return nullptr;
}

TEST(ServiceStatus, TheSnapshotShowsEachArchiveItsRowsItsRunsAndItsFailures) {
    FakeWorld world;
    // Row 2 waits 0.5, 1 and 2 s between its runs, all below this limit of 4 s, so the limit does
    // not shorten them.
    world.Settings("Attesa Massima Ripubblicazione=4\n");
    // Row 1 is published (the tool marks it), row 2 fails and stays pending.
    auto& a = world.AddArchive("a.fdb", {1, 2});
    world.AddArchive("b.fdb", {}, "srv:b");
    auto& c = world.AddArchive("c.fdb", {}, "other:c");
    world.AddUser({.code = 1, .ditta = "A1", .archivio = "a.fdb"});
    world.AddUser({.code = 2, .ditta = "B2", .archivio = "b.fdb"});
    world.AddUser({.code = 3, .ditta = "C3", .archivio = "c.fdb"});
    world.AddUser({.code = 4, .ditta = "A4", .archivio = "a.fdb"});
    // Taken in the order of the runs: row 1 gets the 0, row 2 the three 3s. A fifth run would end
    // with 0, so the worker must stop before 3.5 s, when row 2 is due again.
    world.exitCodes = {0, 3, 3, 3};
    std::shared_ptr<const TServiceStatus> during;
    std::unique_ptr<TDariziziRodorThread> thread;
    // The thread is captured by reference because it is prepared only further down; the callback
    // first runs inside Run, when it is set. Reading the status here, from within the run, is what
    // catches the run under way.
    world.onRun = [&](const std::string& ACommandLine) {
        if (ACommandLine.ends_with(" 1")) {
            during = thread->Status().Read();
            a.pending = {2};
        }
    };
    world.onSleep = [&](size_t APauses) {
        // From the second pass the read of b fails and c's connection is lost, for good.
        if (APauses == 1) {
            // Each read uses up one failure, so twenty outlast the passes left and b never
            // recovers. The first read to fail is the one at 0.5 s, just after this pause, which
            // gives FailingSince below.
            for (int i = 0; i < 20; ++i) world.ArchiveNamed("srv:b").failures.push_back(test::ClientError("disco pieno"));
            c.failures.push_back(test::ClientError("connessione persa", true));
            for (int i = 0; i < 5; ++i) c.openFailures.push_back(test::ClientError("server spento"));
        }
    };
    thread = world.Prepared();
    // Taken before the worker starts: the archives are already listed though nothing has been
    // polled. Four users give three archives, as users 1 and 4 share a.fdb.
    const auto loaded = thread->Status().Read();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->State, TServiceState::Loading);
    EXPECT_EQ(loaded->Archives.size(), 3u);
    // Pauses are of 500 ms, so the sixth ends at 3 s, after row 2's third run and before its
    // fourth.
    world.Run(*thread, 6);
    const auto status = thread->Status().Read();
    const auto start = status->StartedAt;

    // The run under way, while it ran.
    ASSERT_TRUE(during && during->Run);
    EXPECT_EQ(during->State, TServiceState::Publishing);
    EXPECT_EQ(during->Run->Utente, 1);
    EXPECT_EQ(during->Run->Id, 1);
    EXPECT_EQ(during->Run->Archive, "a.fdb");
    // The fake clock moves only in waits, and none comes before the first run, so that run starts
    // at the very start time.
    EXPECT_EQ(during->Run->Since, start);

    EXPECT_EQ(status->State, TServiceState::Stopping);
    EXPECT_FALSE(status->Run);
    EXPECT_TRUE(status->DirectoryReached);
    EXPECT_EQ(status->RosterReadings, 1u);
    EXPECT_EQ(status->RosterReadAt, start);
    ASSERT_EQ(status->Archives.size(), 3u);

    const TArchiveStatus& archiveA = ArchiveNamed(*status, "a.fdb");
    EXPECT_EQ(archiveA.State, TArchiveState::Polling);
    ASSERT_EQ(archiveA.Users.size(), 2u);
    EXPECT_EQ(archiveA.Users[0].Code, 1);
    EXPECT_EQ(archiveA.Users[1].Ditta, "A4");
    EXPECT_EQ(archiveA.Pending, 1);
    // Row 2 was found at the first pass and is still the oldest.
    EXPECT_EQ(archiveA.OldestPendingSince, start);
    EXPECT_EQ(archiveA.RunsDone, 1u);
    // At 0, 0.5 and 1.5 s; its next hand-out is at 3.5 s.
    EXPECT_EQ(archiveA.RunsFailed, 3u);
    ASSERT_TRUE(archiveA.LastRun);
    EXPECT_EQ(archiveA.LastRun->Id, 2);
    EXPECT_EQ(archiveA.LastRun->Outcome, TRunOutcome::Failure);
    EXPECT_EQ(archiveA.LastRun->ExitCode, 3);
    ASSERT_EQ(archiveA.Waiting.size(), 1u);
    EXPECT_EQ(archiveA.Waiting[0].Id, 2);
    EXPECT_EQ(archiveA.Waiting[0].Runs, 3);
    EXPECT_EQ(archiveA.Waiting[0].Due, start + 3500ms);

    const TArchiveStatus& archiveB = ArchiveNamed(*status, "srv:b");
    EXPECT_EQ(archiveB.State, TArchiveState::Failing);
    EXPECT_THAT(archiveB.Reason, HasSubstr("disco pieno"));
    EXPECT_EQ(archiveB.FailingSince, start + 500ms);
    EXPECT_EQ(archiveB.Server, "srv");

    const TArchiveStatus& archiveC = ArchiveNamed(*status, "other:c");
    EXPECT_EQ(archiveC.State, TArchiveState::Closed);
    EXPECT_THAT(archiveC.Reason, HasSubstr("server spento"));
    EXPECT_GT(archiveC.NextAttempt, status->Taken);

    EXPECT_EQ(status->RunsOf(TRunOutcome::Success), 1u);
    EXPECT_EQ(status->RunsOf(TRunOutcome::Failure), 3u);
    EXPECT_EQ(status->RunDurations.Count, 4u);
    // The attempts to reopen c all failed, and a failed attempt is not a reconnection.
    EXPECT_EQ(status->Reconnects, 0u);
    ASSERT_TRUE(status->LastPassEnd);
    EXPECT_GT(status->PassDurations.Count, 6u);
    // Every group passes; one whose archives are all closed is not polled.
    ASSERT_TRUE(ServerNamed(*status, "") && ServerNamed(*status, "srv") && ServerNamed(*status, "other"));
    EXPECT_TRUE(ServerNamed(*status, "")->AnyPolled);
    EXPECT_FALSE(ServerNamed(*status, "other")->AnyPolled);
}

TEST(ServiceStatus, AnArchiveOpenedAgainCountsAReconnectionAndPollsAgain) {
    FakeWorld world;
    auto& a = world.AddArchive("a.fdb", {}, "srv:a");
    world.AddUser({.code = 1, .ditta = "A1", .archivio = "a.fdb"});
    world.onSleep = [&](size_t APauses) {
        if (APauses == 2) a.failures.push_back(test::ClientError("connessione persa", true));
    };
    auto thread = world.Prepared();
    std::vector<TArchiveState> states;
    // The capture copies the earlier callback before the assignment replaces it; captured by
    // reference, it would call itself without end. The loss queued at pause 2 is met by the next
    // read, so the state noted at that pause is still Polling and Closed appears at pause 3.
    world.onSleep = [&, previous = world.onSleep](size_t APauses) {
        previous(APauses);
        states.push_back(thread->Status().Read()->Archives.at(0)->State);
    };
    world.Run(*thread, 5);
    EXPECT_THAT(states, ElementsAre(TArchiveState::Polling, TArchiveState::Polling, TArchiveState::Closed,
                                    TArchiveState::Polling, TArchiveState::Polling));
    EXPECT_EQ(thread->Status().Read()->Reconnects, 1u);
}

TEST(ServiceStatus, ARowFoundLaterIsAsOldAsItsOwnFindingAndTheCountFollowsTheReads) {
    FakeWorld world;
    world.Settings("Attesa Massima Ripubblicazione=60\n");
    auto& a = world.AddArchive("a.fdb", {5});
    world.AddUser({.code = 1, .ditta = "A1", .archivio = "a.fdb"});
    // More failures than the test has runs: once the list is empty, runs would end with 0.
    world.exitCodes.assign(10, 1);
    std::vector<int32_t> pending;
    std::vector<std::optional<TSteadyTime>> oldest;
    std::unique_ptr<TDariziziRodorThread> thread;
    world.onSleep = [&](size_t APauses) {
        const auto shown = thread->Status().Read();
        // Noted before the rows are changed below, so a change made at pause 2 shows from the
        // third entry on.
        pending.push_back(shown->Archives.at(0)->Pending);
        oldest.push_back(shown->Archives.at(0)->OldestPendingSince);
        // Row 3 comes at 1 s (and is older by number); at 2 s both are marked.
        if (APauses == 2) a.pending = {3, 5};
        if (APauses == 4) a.pending.clear();
    };
    thread = world.Prepared();
    world.Run(*thread, 6);
    const auto start = thread->Status().Read()->StartedAt;
    EXPECT_THAT(pending, ElementsAre(1, 1, 2, 2, 0, 0));
    // The oldest row is the one with the lowest number, not the one found first: when row 3 joins
    // row 5, the time moves forward from the start to 1 s, when row 3 was found.
    EXPECT_THAT(oldest, ElementsAre(start, start, start + 1000ms, start + 1000ms, std::nullopt, std::nullopt));
}

TEST(ServiceStatus, ARunThatCouldNotStartOrWasEndedAtItsLimitIsCountedAsSuch) {
    FakeWorld world;
    world.Settings("Tempo Massimo Pubblicazione=10\nAttesa Massima Ripubblicazione=0\n");
    world.AddArchive("a.fdb", {1});
    world.AddUser({.code = 1, .ditta = "A1", .archivio = "a.fdb"});
    // The start failure uses up the first run, so the hang falls to the second, which ends when
    // the worker asks it to at the limit. Row 1 is never taken off the list, so later passes run
    // it again.
    world.runEnds = {FakeWorld::RunEnd::Hangs};
    world.startFailures = {std::make_exception_ptr(EOSError::FromCode(13))};
    auto thread = world.Prepared();
    world.Run(*thread, 6);
    const auto status = thread->Status().Read();
    // The first run could not start; the second was ended at 10 s; the others ended with 0.
    EXPECT_EQ(status->RunsOf(TRunOutcome::NotStarted), 1u);
    EXPECT_EQ(status->RunsOf(TRunOutcome::TimedOut), 1u);
    EXPECT_GE(status->RunsOf(TRunOutcome::Success), 1u);
    EXPECT_EQ(status->RunsOf(TRunOutcome::Failure), 0u);
    const auto& archive = *status->Archives.at(0);
    EXPECT_EQ(archive.RunsFailed, 2u);
    EXPECT_EQ(archive.RunsDone, status->RunsOf(TRunOutcome::Success));
    // Only runs that started are timed.
    EXPECT_EQ(status->RunDurations.Count, status->RunsOf(TRunOutcome::Success) + 1);
    EXPECT_GE(status->RunDurations.Sum, 10.0);
    EXPECT_EQ(status->RunLimit, 10s);
}

TEST(ServiceStatus, AServiceThatCannotPublishShowsWhyUntilTheEndAndAStopDoesNotHideIt) {
    FakeWorld world;
    // Built directly, since Prepared would also call Initialize, and the settings file named here
    // does not exist.
    auto thread = std::make_unique<TDariziziRodorThread>(world.Dir().Path() + "/missing.ini", world.Dir().Path() + "/",
                                                         world.Env());
    thread->ShowEnded("File \"missing.ini\" non trovato\r\nsecondo rigo");
    // Asked to end after the reason is shown: the state must stay Ended and not turn to Stopping.
    // The line break inside the reason comes out as ": ", keeping it on one line.
    thread->Terminate();
    const auto status = thread->Status().Read();
    EXPECT_EQ(status->State, TServiceState::Ended);
    EXPECT_EQ(status->EndReason, "File \"missing.ini\" non trovato: secondo rigo");
}

TEST(ServiceStatus, TheLineForTheServiceManagerSumsUpArchivesRowsAndTheLastPass) {
    TServiceStatus status;
    // The end of a pass is a steady time, which has no time of day of its own; the wall time of
    // the snapshot is set to go with it.
    status.TakenWall = std::chrono::system_clock::now();
    EXPECT_EQ(StatusLine(status), "Archivi: 0; righe in attesa: 0; ultima passata: nessuna");
    auto archive = [](TArchiveState AState, int32_t APending) {
        auto shown = std::make_shared<TArchiveStatus>();
        shown->State = AState;
        shown->Pending = APending;
        return shown;
    };
    status.Archives = {archive(TArchiveState::Polling, 2), archive(TArchiveState::Failing, 1),
                       archive(TArchiveState::Closed, 0)};
    status.LastPassEnd = status.Taken;
    status.LastPass = 12ms;
    const std::string line = StatusLine(status);
    const std::string head = "Archivi: 3 (1 in errore, 1 chiusi); righe in attesa: 3; ultima passata: ";
    EXPECT_TRUE(line.starts_with(head) && line.ends_with(" (12 ms)")) << line;
    // The time of day of the pass: hh:mm:ss.
    EXPECT_EQ(line.size(), head.size() + 8 + 8) << line;
}

TEST(ServiceStatus, AHistogramCountsEachObservationInEveryBucketThatHoldsIt) {
    THistogram histogram({1, 5, 10});
    for (double seconds : {0.5, 1.0, 3.0, 11.0}) histogram.Observe(seconds);
    // Bounds are inclusive and counts cumulative: 0.5 and 1.0 fall within 1, and 3.0 joins them
    // within 5 and 10. 11.0 is above the last bound, so it shows only in Count and Sum.
    EXPECT_THAT(histogram.Cumulative, ElementsAre(2u, 3u, 3u));
    EXPECT_EQ(histogram.Count, 4u);
    EXPECT_DOUBLE_EQ(histogram.Sum, 15.5);
}

}  // namespace
}  // namespace sarvonite
