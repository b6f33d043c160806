/*
 * Builds service snapshots with fixed contents for the status tests, so that ages and texts can be
 * compared exactly. The constructor fills one healthy TServiceStatus; Server, Archive and Run add
 * to it and hand back references through which a test bends the details. Scene, Crowded and Office
 * are ready-made states put together from those same calls, and Crowded starts from Scene. Times
 * are steady-clock offsets from Now, so a renderer must be given Now as its present moment for the
 * ages to come out as written here.
 */
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "publication/ServiceStatus.h"

namespace sarvonite::test {

using namespace std::chrono_literals;

// The moment the answers are made, on both clocks: 2026-12-18 08:15:02 UTC.
inline const TSteadyTime Now = TSteadyTime{} + 1000h;
// Names the same instant as Now, so a steady time t has the wall time NowWall - (Now - t): Now -
// 2h is 06:15:02 UTC.
inline const TWallTime NowWall = std::chrono::sys_days{std::chrono::year{2026} / 12 / 18} + 8h + 15min + 2s;

// Snapshots made by hand, as the worker would publish them at Now.
class TSnapshot {
public:
    // A service that publishes, healthy: the user database read, one local server whose last
    // pass ended a second ago, no archive yet.
    TSnapshot() {
        FStatus.Version = "1.0.0";
        FStatus.Taken = Now;
        FStatus.TakenWall = NowWall;
        FStatus.StartedAt = Now - 2h;
        FStatus.State = TServiceState::Publishing;
        FStatus.DirectoryReached = true;
        FStatus.RosterReadAt = Now - 40s;
        FStatus.RosterReadings = 10;
        // Counted apart from the ten readings above: the metrics test expects 10 for "ok" and 1
        // for "failed".
        FStatus.RosterFailures = 1;
        FStatus.Pause = 500ms;
        FStatus.RunLimit = 600s;
        FStatus.EndGrace = 10s;
        FStatus.LastPassEnd = Now - 1s;
        FStatus.LastPass = 20ms;
        // The empty name stands for the local archives. Tests rely on this group being Servers[0].
        Server("", Now - 1s);
    }

    TServiceStatus& Status() { return FStatus; }
    const TServiceStatus& Status() const { return FStatus; }
    // Lets a test write snapshot->State = ...; it gives write access, so a const snapshot offers
    // only Status().
    TServiceStatus* operator->() { return &FStatus; }

    // A server group whose last pass ended at ALastPassEnd (none: no pass yet), begun two hours ago.
    TServerStatus& Server(const std::string& AName, std::optional<TSteadyTime> ALastPassEnd) {
        TServerStatus server;
        server.Server = AName;
        server.Since = Now - 2h;
        server.LastPassEnd = ALastPassEnd;
        server.LastPass = 20ms;
        // The health verdict passes over a group without this flag, however old its last pass.
        server.AnyPolled = true;
        FStatus.Servers.push_back(server);
        // The reference is to the element inside Servers: use it before the next Server or
        // WithoutServers call.
        return FStatus.Servers.back();
    }
    // Removes the constructor's local group too, so Servers[0] no longer exists until Server is
    // called again.
    TSnapshot& WithoutServers() {
        FStatus.Servers.clear();
        return *this;
    }

    // An archive read without trouble, with one user; change it through the reference.
    TArchiveStatus& Archive(const std::string& AName, int32_t AUser = 3, const std::string& ADitta = "ditta") {
        // Kept on the heap behind a shared pointer, so the reference returned stays good while
        // further archives are added. Copies of the pointer share the archive: a later change
        // through the reference shows in them too.
        auto archive = std::make_shared<TArchiveStatus>();
        archive->Name = AName;
        archive->Users.push_back({AUser, ADitta});
        FStatus.Archives.push_back(archive);
        return *archive;
    }

    TRunUnderWay& Run(int32_t AUser, int32_t AId, const std::string& AArchive, TSteadyTime ASince) {
        // Replaces a run already there, since the status holds one at most.
        FStatus.Run = TRunUnderWay{AUser, AId, AArchive, ASince};
        return *FStatus.Run;
    }

    // The archives' shapes all at once: one read, one failing, one closed, one with pending
    // rows and a row waiting, a run under way on it; a user left out, an archive opening, runs
    // of every outcome.
    static TSnapshot Scene() {
        TSnapshot scene;
        TServiceStatus& status = scene.Status();
        // Drops the constructor's local group, which would otherwise stand twice beside the three
        // added below.
        status.Servers.clear();
        scene.Server("", Now - 300ms);
        scene.Server("db1", Now - 400ms);
        scene.Server("db2", Now - 500ms);
        // The latest of the three groups' pass ends, 300 ms ago.
        status.LastPassEnd = Now - 300ms;
        status.LastPass = 12ms;
        status.LastRunEnd = Now - 20s;
        status.Reconnects = 2;
        status.LeftOut = {"Utente 9 escluso: archivio /srv/foto/eta.fdb non trovato"};
        status.Opening = {"/srv/foto/zeta.fdb"};
        // In order: success, failure, timeout, not started. The 15 successes are alfa's 5 and
        // delta's 10.
        status.Runs = {15, 1, 1, 0};
        // 0.5 lies exactly on a bucket's bound and 3 between the bounds 2.5 and 5, so the metrics
        // test sees both cases.
        status.RunDurations.Observe(0.5);
        status.RunDurations.Observe(3);
        status.PassDurations.Observe(0.012);

        TArchiveStatus& alfa = scene.Archive("/srv/foto/alfa.fdb", 3, "Ditta Alfa");
        alfa.RunsDone = 5;
        // In order: user, row, outcome, exit code, duration, end.
        alfa.LastRun = TRunRecord{3, 40, TRunOutcome::Success, 0, 3200ms, Now - 90s};

        TArchiveStatus& beta = scene.Archive("db1:beta", 7, "Beta & Figli");
        beta.Server = "db1";
        beta.State = TArchiveState::Failing;
        beta.FailingSince = Now - 5min;
        beta.Reason = "connection lost";

        TArchiveStatus& gamma = scene.Archive("db2:gamma", 8, "");
        gamma.Server = "db2";
        gamma.State = TArchiveState::Closed;
        gamma.FailingSince = Now - 10min;
        gamma.Reason = "unavailable database";
        // Set here on the closed archive; the failing one above has no next attempt, and the JSON
        // says null for it.
        gamma.NextAttempt = Now + 25s;
        gamma.RunsFailed = 1;
        // 610 s is the run limit of 600 s plus the end grace of 10 s.
        gamma.LastRun = TRunRecord{8, 12, TRunOutcome::TimedOut, 0, 610s, Now - 15min};

        TArchiveStatus& delta = scene.Archive("/srv/foto/delta.fdb", 4, "Delta");
        delta.Users.push_back({5, "Delta Due"});
        delta.Pending = 3;
        delta.OldestPendingSince = Now - 125s;
        delta.RunsDone = 10;
        delta.RunsFailed = 2;
        delta.LastRun = TRunRecord{4, 41, TRunOutcome::Failure, 2, 850ms, Now - 20s};
        // In order: user, row, runs already made, time of the next one. 298 s ahead reads as "4
        // min 58 s".
        delta.Waiting.push_back({4, 39, 2, Now + 298s});

        scene.Run(4, 42, "/srv/foto/delta.fdb", Now - 12s);
        return scene;
    }

    // The scene and sixteen archives more: twenty, some closed, some with two users, the longest
    // texts an archive row has.
    static TSnapshot Crowded() {
        TSnapshot snapshot = Scene();
        snapshot->LeftOut.push_back("Utente 21 escluso: archivio /srv/foto/omega.fdb non trovato");
        for (int i = 5; i <= 20; ++i) {
            // Sixteen passes, 5 to 20, which with the scene's four archives make twenty.
            const std::string name = "fotoserver:/dati/archivi/ditta_" + std::to_string(i) + "/ARCHIVIO.FDB";
            TArchiveStatus& archive = snapshot.Archive(name, 100 + i, "Ditta numero " + std::to_string(i) + " S.r.l.");
            archive.Server = "fotoserver";
            archive.RunsDone = 100 + i;
            archive.RunsFailed = i % 3;
            // This exit code is shown in hexadecimal, 0xC0000005, a longer text than a small
            // decimal one.
            archive.LastRun = TRunRecord{100 + i, 5000 + i, TRunOutcome::Failure, 3221225477, 95s, Now - 3min};
            if (i % 4 == 0) archive.Users.push_back({200 + i, "Seconda ditta " + std::to_string(i)});
            // Closes 5, 10, 15 and 20. Number 20 also has a second user and pending rows, so its
            // row carries every addition at once.
            if (i % 5 == 0) {
                archive.State = TArchiveState::Closed;
                archive.FailingSince = Now - 1h;
                // Holds a line break, as a database error of several lines would.
                archive.Reason = "Unable to complete network request to host \"fotoserver\".\r\nFailed to establish a connection.";
                archive.NextAttempt = Now + 40s;
            }
            if (i % 2 == 0) {
                archive.Pending = i;
                archive.OldestPendingSince = Now - 2h - 1min;
            }
        }
        return snapshot;
    }

    // An office's day: six archives of real shape, a run under way, a row waiting.
    static TSnapshot Office() {
        TSnapshot snapshot;
        TServiceStatus& status = snapshot.Status();
        status.StartedAt = Now - 26h - 42min;
        // The successes are the sum of RunsDone over the six archives: 412 + 296 + 188 + 57 + 12 +
        // 299 = 1264. Keep the two in step when changing one.
        status.Runs = {1264, 9, 1, 0};
        status.Reconnects = 3;
        status.LastPass = 14ms;
        status.LastPassEnd = Now - 180ms;
        status.LastRunEnd = Now - 48s;
        status.LeftOut = {"Utente 12 escluso: archivio /var/lib/sarvonite/archivi/viola.fdb non trovato"};
        snapshot.WithoutServers();
        snapshot.Server("", Now - 180ms);
        snapshot.Server("fotoserver", Now - 230ms);
        // Its one archive, gialli, is closed, so nothing is polled there and ten minutes without a
        // pass do not make the service unhealthy.
        snapshot.Server("10.0.4.20", Now - 10min).AnyPolled = false;

        TArchiveStatus& rossi = snapshot.Archive("/var/lib/sarvonite/archivi/rossi.fdb", 3, "Rossi Arredamenti S.r.l.");
        rossi.RunsDone = 412;
        rossi.RunsFailed = 1;
        rossi.LastRun = TRunRecord{3, 18240, TRunOutcome::Success, 0, 41s, Now - 6min};

        TArchiveStatus& bianchi = snapshot.Archive("/var/lib/sarvonite/archivi/bianchi.fdb", 5, "Bianchi & Figli");
        bianchi.Users.push_back({6, "Bianchi Outlet"});
        bianchi.Pending = 4;
        bianchi.OldestPendingSince = Now - 2min - 10s;
        bianchi.RunsDone = 296;
        bianchi.RunsFailed = 6;
        // Ended 48 s ago, the same moment as LastRunEnd above.
        bianchi.LastRun = TRunRecord{5, 9921, TRunOutcome::Failure, 2, 12400ms, Now - 48s};
        // The same row as the failed run above, due five minutes after that run ended: 48 s gone
        // and 4 min 12 s to go.
        bianchi.Waiting.push_back({5, 9921, 2, Now + 4min + 12s});

        TArchiveStatus& verdi = snapshot.Archive("fotoserver:verdi", 7, "Ottica Verdi");
        verdi.Server = "fotoserver";
        verdi.Pending = 1;
        verdi.OldestPendingSince = Now - 40s;
        verdi.RunsDone = 188;
        verdi.LastRun = TRunRecord{7, 3310, TRunOutcome::Success, 0, 28s, Now - 25min};
        snapshot.Run(7, 3311, "fotoserver:verdi", Now - 37s);

        TArchiveStatus& neri = snapshot.Archive("fotoserver:neri", 9, "Studio Neri");
        neri.Server = "fotoserver";
        neri.State = TArchiveState::Failing;
        neri.FailingSince = Now - 3min;
        neri.Reason = "Error reading data from the connection.";
        neri.RunsDone = 57;
        neri.LastRun = TRunRecord{9, 771, TRunOutcome::Success, 0, 19s, Now - 2h};

        TArchiveStatus& gialli = snapshot.Archive("10.0.4.20/3051:/dati/gialli.fdb", 11, "Gialli Sport");
        gialli.Server = "10.0.4.20";
        gialli.State = TArchiveState::Closed;
        gialli.FailingSince = Now - 10min;
        gialli.Reason = "Unable to complete network request to host \"10.0.4.20\".";
        gialli.NextAttempt = Now + 50s;
        gialli.RunsDone = 12;
        gialli.RunsFailed = 2;
        gialli.LastRun = TRunRecord{11, 402, TRunOutcome::TimedOut, 0, 610s, Now - 40min};

        TArchiveStatus& blu = snapshot.Archive("/var/lib/sarvonite/archivi/blu.fdb", 14, "Blu Cartoleria");
        blu.RunsDone = 299;
        blu.LastRun = TRunRecord{14, 6012, TRunOutcome::Success, 0, 9300ms, Now - 14min};

        return snapshot;
    }

private:
    TServiceStatus FStatus;
};

}  // namespace sarvonite::test
