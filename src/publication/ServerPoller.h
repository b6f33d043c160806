#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "publication/PublicationEnv.h"
#include "publication/ServiceStatus.h"
#include "transferlog/SarvoniteLog.h"

namespace sarvonite {

class TDariziziRodorUser;

// One polled archive: its connection (owned), the user whose identity is passed for its rows,
// and what is known of its health. While a pass holds it, only that pass's poller touches it.
class TPollingListItem {
public:
    TPollingListItem(TDariziziRodorUser* AUser, std::unique_ptr<TArchive> AConnection, std::string AFileName);

    TDariziziRodorUser* User() const { return FUser; }
    void SetUser(TDariziziRodorUser* AValue) { FUser = AValue; }
    TArchive* Connection() const { return FConnection.get(); }
    // The archive opened again in place of a lost connection.
    void SetConnection(std::unique_ptr<TArchive> AValue);
    // The file name it was opened from, to open it again.
    const std::string& FileName() const { return FFileName; }
    // The server its archive is reached through; empty for a local file.
    const std::string& Server() const { return FServer; }

    // A read of its rows; a failure says so, once for each reason, and a lost connection is
    // closed, to be opened again. False when nothing was found.
    bool Read(TSarvoniteLogList& ALogs);
    // The archive could not be read or opened: said when the reason is news.
    void Failed(const std::string& AReason);
    bool Lost() const { return FLost; }
    // Its reads (or its opening) fail; FailureReason says why.
    bool Failing() const { return FFailing; }
    const std::string& FailureReason() const { return FReason; }
    // The pending rows its last read that succeeded found.
    int32_t Pending() const { return FPending; }
    // Counts the changes of what Read and Failed keep (failure, pending rows, rows left pending).
    uint64_t Changes() const { return FChanges; }

    // The worker's: when it may be opened again, whether it is being opened, held by a pass,
    // or no longer wanted.
    TClock::TTimePoint NextReopen{};
    // When its connection's read transaction was last renewed (or first read), and whether the
    // next read renews it first.
    TClock::TTimePoint ReadSince{};
    bool RenewDue = false;
    bool Reopening = false;
    bool InPass = false;
    bool Dropped = false;
    // Neither held by a pass or an opening nor going: the worker may poll or reopen it.
    bool Idle() const { return !InPass && !Reopening && !Dropped; }

    // A row that runs of the publisher tool left pending: how many runs it had, when it may be
    // handed out again, and what was said of its waiting.
    struct TLeftRow {
        int runs = 0;
        TClock::TTimePoint due{};
        bool saidWaiting = false;
        bool saidCap = false;
    };
    // By row number. The worker's, and the pass's that holds the item: a read that succeeds
    // forgets the rows that are no longer pending, a connection opened again forgets them all.
    std::map<int32_t, TLeftRow> LeftPending;

    // The worker's, for what the service shows: when each pending row was first found (by row
    // number, ascending), the runs of its rows, and the status shown with the Changes() it
    // shows; ShownStale asks for a new one.
    std::vector<std::pair<int32_t, TClock::TTimePoint>> FirstFound;
    uint64_t RunsDone = 0;
    uint64_t RunsFailed = 0;
    std::optional<TRunRecord> LastRun;
    std::shared_ptr<const TArchiveStatus> Shown;
    uint64_t ShownChanges = 0;
    bool ShownStale = true;

private:
    TDariziziRodorUser* FUser;
    std::unique_ptr<TArchive> FConnection;
    std::string FFileName;
    std::string FServer;
    bool FLost = false;
    bool FFailing = false;
    std::string FReason;  // the failure said last, while failing
    int32_t FPending = 0;
    uint64_t FChanges = 0;
};

class TServerPoller;

// Where a poller's news goes; shared, so that it outlives a poller left behind in a read.
class TPollNews {
public:
    virtual ~TPollNews() = default;
    // Rows found in AItem's archive; the poller waits for Handled before it goes on.
    virtual void Found(TServerPoller& APoller, TPollingListItem& AItem, TSarvoniteLogList ALogs) = 0;
    virtual void PassEnded(TServerPoller& APoller) = 0;
    // True once the service stops: a pass ends after the read under way.
    virtual bool Stopping() const = 0;
};

// Polls the archives of one server (or the local ones) on a thread of its own, a pass at a time
// as the worker asks, in the order given, so that a server that does not answer holds up only
// its own archives. It knows nothing of the publisher tool: the rows it finds go to the news, and
// it reads the next archive once they have been handled.
class TServerPoller {
public:
    TServerPoller(std::string AServer, std::shared_ptr<TPollNews> ANews);
    // Ends its thread; the worker never frees one that is held in a read.
    ~TServerPoller();
    TServerPoller(const TServerPoller&) = delete;
    TServerPoller& operator=(const TServerPoller&) = delete;

    const std::string& Server() const { return FServer; }
    // Starts a pass over AItems; the poller must be between passes.
    void Pass(std::vector<TPollingListItem*> AItems);
    // The rows it handed over are done; AGoOn false ends the pass there.
    void Handled(bool AGoOn);
    // Ends the pass under way after its read, and the thread with it.
    void Quit();
    // Lets the thread go without waiting for it: it is held in a read that may never end.
    void Abandon();

private:
    void Run();
    bool Quitting();

    std::string FServer;
    std::shared_ptr<TPollNews> FNews;
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<TPollingListItem*> FItems;
    bool FPassAsked = false;
    bool FHandled = false;
    bool FGoOn = true;
    bool FQuit = false;
    std::thread FThread;
};

}  // namespace sarvonite
