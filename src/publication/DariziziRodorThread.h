#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Thread.h"
#include "publication/PublicationEnv.h"
#include "publication/Publisher.h"
#include "publication/Roster.h"
#include "publication/ServerPoller.h"
#include "publication/ServiceStatus.h"

namespace sarvonite {

// An enabled user of the roster; the archive is shared with the other users of the same database.
class TDariziziRodorUser {
public:
    int32_t IdUtente() const { return FIdUtente; }
    void SetIdUtente(int32_t AValue) { FIdUtente = AValue; }
    const std::string& Ditta() const { return FDitta; }
    void SetDitta(const std::string& AValue) { FDitta = AValue; }
    // The archive's file name, as the user's parameter "Archivio" gives it.
    const std::string& Archivio() const { return FArchivio; }
    void SetArchivio(const std::string& AValue) { FArchivio = AValue; }
    // The polled archive that serves the user.
    TPollingListItem* Item() const { return FItem; }
    void SetItem(TPollingListItem* AValue) { FItem = AValue; }
    TArchive* Connection() const { return FItem ? FItem->Connection() : nullptr; }

private:
    int32_t FIdUtente = 0;
    std::string FDitta;
    std::string FArchivio;
    TPollingListItem* FItem = nullptr;
};

using TDariziziRodorUserList = std::vector<std::unique_ptr<TDariziziRodorUser>>;

// The service's worker. Prepared on the creating thread (Initialize, LoadUsers), then started.
// It is made of parts, each with one job: the roster (TRoster) says who is enabled; archives are
// opened and opened again by the opener's threads; the archives of each server are polled by a
// poller of their own (TServerPoller), so that a server that does not answer holds up only its
// own archives; and this thread decides when each of them acts and hands every row found to the
// publisher (TPublisher), one run at a time. A pass over a server's archives is followed by a
// pause of 500 ms. It ends on a terminate request; it never writes to an archive.
class TDariziziRodorThread : public TThread {
public:
    static constexpr std::chrono::milliseconds Pause{500};
    // The least time between two attempts to reopen a lost archive connection.
    static constexpr std::chrono::milliseconds ReconnectInterval{30000};
    // How often the roster is read again, unless the settings say otherwise.
    static constexpr std::chrono::seconds DefaultReloadInterval{300};
    // The keys of section "CONFIG" of the settings file that set it and the time a connection
    // waits for its server, in seconds.
    static constexpr const char* ReloadIntervalKey = "Intervallo Ricarica Utenti";
    static constexpr const char* ConnectTimeoutKey = "Tempo Massimo Connessione";
    // The longest a run of the publisher tool may last, in seconds; none when 0 or not given.
    static constexpr const char* RunLimitKey = "Tempo Massimo Pubblicazione";
    // A row that runs leave pending is handed out again at the next pass, then after pauses that
    // double from 1 s up to this cap, in seconds; 0 hands it out at every pass.
    static constexpr const char* RetryCapKey = "Attesa Massima Ripubblicazione";
    static constexpr std::chrono::seconds DefaultRetryCap{60};
    // How long, in seconds, an archive's kept read transaction may last before a poll renews it,
    // and so how long it may hold back garbage collection; 0 never renews it.
    static constexpr const char* TransactionLifetimeKey = "Durata Massima Transazione";
    static constexpr std::chrono::seconds DefaultTransactionLifetime{60};
    // The roster of the start waits for archives still opening until none has opened for this long.
    static constexpr std::chrono::milliseconds OpeningPatience{1000};
    // After the run under way, a stop waits this long for polls and openings under way; those
    // held by a server that does not answer are left behind.
    static constexpr std::chrono::milliseconds StopPatience{2000};

    // AIniFile is the settings file; the publisher tool lies in AToolFolder (ending with a
    // separator). AEnv names the outside world; what it leaves empty is the real one.
    TDariziziRodorThread(const std::string& AIniFile, const std::string& AToolFolder,
                         const TPublicationEnv& AEnv = {});
    ~TDariziziRodorThread() override;

    // Connects the user database named by the settings file and checks the publisher tool.
    void Initialize();
    // Reads the enabled users and opens their archives, each distinct one once; waits for the
    // archives as long as they keep opening. Those still opening join later, said by the worker.
    void LoadUsers();
    const TDariziziRodorUserList& Users() const { return FUsers; }
    // The users left out for a failure, a line each, in the order of their codes.
    std::vector<std::string> LeftOut() const;
    // True once the worker has something to do, now or later: the settings were read and the
    // tool found, or only the user database could not be reached yet (the worker keeps trying).
    bool CanPublish() const { return FCanPublish; }
    // Asks the worker to read the roster again before its next passes; any thread may ask.
    void RequestReload();
    // True while a run of the publisher tool is under way; any thread may ask.
    bool Publishing() const { return FPublisher.Publishing(); }
    // Also ends the worker's wait, and the passes after the read under way.
    void Terminate() override;
    // Once it has ended: true when a poll or an opening was left behind, held by a server that
    // does not answer; the process then ends without waiting for them.
    bool LeftBehind() const;
    // Where it shows itself: a snapshot from the start, a new one after each pass and each run.
    const TStatusBoard& Status() const { return FBoard; }
    // Publishing will not start, for AReason: shown until the end. Asked before the start.
    void ShowEnded(const std::string& AReason);

protected:
    void Execute() override;

private:
    class TNews;
    // The archives of one server (or the local ones) and when their next pass is due.
    struct TGroup {
        std::unique_ptr<TServerPoller> poller;
        bool busy = false;
        TClock::TTimePoint due{};
        // For what the service shows: when the group began, the pass under way's start, the time
        // its rows have waited for the publisher so far, and the last pass.
        TClock::TTimePoint since{};
        TClock::TTimePoint passStart{};
        TClock::TTimePoint waitStart{};
        TClock::TTimePoint::duration waited{};
        std::optional<TClock::TTimePoint> lastPassEnd;
        std::chrono::milliseconds lastPass{0};
        bool anyPolled = false;  // in the snapshot under way: some archive of it is not closed
    };
    // Rows found, waiting for the publisher.
    struct TFoundRows {
        TServerPoller* poller;
        TPollingListItem* item;
        TSarvoniteLogList logs;
        size_t next = 0;
    };

    void ConnectUserDatabase();
    // The news of the threads beside: rows found, passes ended, archives opened.
    void TakeNews();
    void PassEnded(TServerPoller* APoller);
    void Opened(const std::string& AFileName, TPollingListItem* AReopened, TOpening AOpening);
    // The next row of the rows found that is due, to the publisher; false when none was.
    bool PublishNext();
    // Whether a row found pending may be handed out now; the beginning of its waiting is said.
    bool RowDue(TPollingListItem& AItem, int32_t AId);
    // A run of the row ended, and left it pending or not: when it is due if it comes back.
    void RowRan(TPollingListItem& AItem, int32_t AId);
    // The pause after the ARuns-th run of a row left pending.
    std::chrono::seconds PauseAfter(int ARuns) const;
    // The users of a reading: those gone are dropped, those new have their archives opened.
    void ApplyReading(const TRosterReading& AReading);
    bool InRoster(int32_t ACode) const;
    void OpenArchives(const std::vector<std::string>& AFileNames, TPollingListItem* AReopened);
    // Each polled archive as its first user in roster order; those no user names go once no
    // pass or opening holds them.
    void RebuildPollingList();
    void ReleaseDropped();
    // The lost archives due are opened again, and the passes due begin.
    void StartDuePasses();
    TClock::TTimePoint NextDeadline();
    // Notes a user left out; said when the line is news and the worker runs.
    void NoteLeftOut(int32_t ACode, const std::string& ALine);
    // After the loop: stops the pollers and waits for what is under way, for a while.
    void StopBeside();
    // The run of a row: shown while it lasts, counted once it has ended.
    bool Run(TPollingListItem& AItem, int32_t AId);
    // Rows that a read found: how many, and since when the oldest is pending.
    void NoteFound(TPollingListItem& AItem, const TSarvoniteLogList& ALogs);
    // A new snapshot, made from the worker's own state; the archives held by a pass show what
    // they showed last.
    void PublishStatus();
    void RefreshShown(TPollingListItem& AItem, TClock::TTimePoint ANow);
    // A state decided outside the worker's loop; Ended stays.
    void ShowState(TServiceState AState, const std::string& AReason);
    // After a pass: the service manager is told how things are, when that changed.
    void TellServiceManager(const TServiceStatus& AStatus);

    std::string FIniFile;
    TClock& FClock;
    TArchiveOpener& FArchives;
    std::unique_ptr<TUserDirectory> FOwnDirectory;
    std::shared_ptr<TNews> FNews;
    TRoster FRoster;
    TPublisher FPublisher;
    std::chrono::seconds FRetryCap = DefaultRetryCap;
    std::chrono::seconds FTransactionLifetime = DefaultTransactionLifetime;

    std::vector<TWantedUser> FWanted;  // the users of the last reading
    TDariziziRodorUserList FUsers;     // those of them whose archive is open
    std::vector<std::unique_ptr<TPollingListItem>> FPollingList;
    std::map<std::string, TGroup> FGroups;  // by server
    std::set<std::string> FOpening;         // the archives being opened for users, by file name
    std::deque<TFoundRows> FFound;
    // The line said of each user left out for a failure, by code.
    std::map<int32_t, std::string> FLeftOut;
    // The users whose rows wait for a company that can reach the tool, and the company said.
    std::map<int32_t, std::string> FUnpassable;

    bool FCanPublish = false;
    bool FInWorker = false;  // set by the worker when it begins: its lines go to the console
    bool FLeftBehind = false;
    // A run was under way at the stop request, or has been since: no row is handed out any more.
    std::atomic<bool> FRanSinceStop{false};

    // What the service shows. The lock orders the worker's snapshots with the states set from
    // other threads; readers of the board never take it.
    TStatusBoard FBoard;
    std::mutex FStatusLock;
    TServiceState FState = TServiceState::Loading;  // under FStatusLock
    std::string FEndReason;                         // under FStatusLock
    bool FStatusStale = true;
    bool FUsersChanged = true;
    TClock::TTimePoint FStartedAt;
    uint64_t FReconnects = 0;
    std::optional<TRunUnderWay> FRunUnderWay;
    std::array<uint64_t, RunOutcomeCount> FRuns{};
    THistogram FRunDurations = THistogram::ForRuns();
    THistogram FPassDurations = THistogram::ForPasses();
    std::optional<TClock::TTimePoint> FLastRunEnd;
    std::string FToldStatus;
};

}  // namespace sarvonite
