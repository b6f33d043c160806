#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "database/BremDBUtility.h"
#include "transferlog/SarvoniteLog.h"

namespace sarvonite {

class TProcessRunner;

// What the publication thread reaches outside itself: time, the user directory, the archives
// and the publisher tool's processes. The worker decides order, stop points, throttles and
// pauses; these only carry its decisions out. Each has a real one, used when none is given.

// How the worker hears from the threads that work beside it (polling, opening): each sets it
// when it has news, and the worker waits for it. Underway counts the work handed out whose news
// is still to come.
class TWakeup {
public:
    void Set();
    void Begin() { ++FUnderway; }
    void End() { --FUnderway; }
    int Underway() const { return FUnderway.load(); }

    std::mutex Lock;
    std::condition_variable Changed;
    bool IsSet = false;  // under Lock

private:
    std::atomic<int> FUnderway{0};
};

// The worker's time: now, and a wait for news that ends at a deadline.
class TClock {
public:
    using TTimePoint = std::chrono::steady_clock::time_point;
    virtual ~TClock() = default;
    virtual TTimePoint Now() = 0;
    // Until AWakeup is set (and takes it) or ADeadline has come.
    virtual void WaitUntil(TWakeup& AWakeup, TTimePoint ADeadline) = 0;
};

// The steady clock of the system.
TClock& SystemClock();

// One archive as the worker polls it: an open connection with its transfer log.
class TArchive {
public:
    virtual ~TArchive() = default;
    // The name the database client was given, which tells archives apart.
    virtual const std::string& DatabaseName() const = 0;
    // Appends the pending album rows in ascending Id; true when any was found.
    virtual bool LoadLogs(TSarvoniteLogList& ATo) = 0;
    // Ends the archive's kept read transaction, whose start the engine remembers (Firebird 4
    // holds every attachment's garbage collection back to it; Firebird 3 only its own); asked
    // every TDariziziRodorThread::TransactionLifetimeKey seconds, before a poll.
    virtual void Renew() {}
    // Closes a connection that the server or the network has ended; nothing it says matters.
    virtual void Disconnect() = 0;

    // The same database name, compared exactly (case-sensitive, no normalisation).
    bool SameDatabase(const TArchive& AFrom) const { return DatabaseName() == AFrom.DatabaseName(); }
};

// An archive opened, or what kept it shut.
struct TOpening {
    std::unique_ptr<TArchive> archive;
    std::exception_ptr failure;
};

// Opens archives from their file names.
class TArchiveOpener {
public:
    // The result for the name of that index.
    using TOpened = std::function<void(size_t AIndex, TOpening AOpening)>;

    virtual ~TArchiveOpener() = default;
    // Raises whatever stops the archive from opening.
    virtual std::unique_ptr<TArchive> Open(const std::string& AFileName) = 0;
    // Opens each of AFileNames and hands each result to ADone as it comes, from any thread; an
    // opener that knows better opens them beside the caller and returns at once. This one
    // opens them in turn, before it returns.
    virtual void OpenEach(const std::vector<std::string>& AFileNames, const TOpened& ADone);
};

// Archives as TDariziziRodorConnection opens them, on threads of their own: those reached
// through a server several at once, since each open waits mostly for the network and the server.
TArchiveOpener& DatabaseArchives();

// The central user database as the roster reads it.
class TUserDirectory {
public:
    virtual ~TUserDirectory() = default;
    virtual void ConnettiDB(PDBConnectionInfo AInfo) = 0;
    // Every user code, ascending.
    virtual std::vector<int32_t> LoadUserCodes() = 0;
    // Makes the user of that code current; raises when the user's row cannot be read.
    virtual void SetCodiceUtente(int32_t AValue) = 0;
    virtual int32_t CodiceUtente() const = 0;
    virtual std::string DittaUtente() const = 0;
    // The parameter of the current user; empty when there is none.
    virtual std::string GetParamSoftDes(const std::string& ANome) = 0;
};

// The user directory of a TBremUser of its own.
std::unique_ptr<TUserDirectory> NewBremUserDirectory();

// The worker's outside world; each left empty is the real one.
struct TPublicationEnv {
    TClock* Clock = nullptr;
    TUserDirectory* Directory = nullptr;
    TArchiveOpener* Archives = nullptr;
    TProcessRunner* Processes = nullptr;
};

}  // namespace sarvonite
