#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "publication/DariziziRodorThread.h"
#include "publication/PublicationEnv.h"
#include "support/TempDir.h"

namespace sarvonite::test {

// The worker's outside world in memory: a clock that moves only when the worker waits with
// nothing under way beside it (or only what the world holds for ever), a user directory,
// archives and a publisher tool that do what the test says. What the worker does to them goes,
// in order, into one journal:
//   "read NAME"        a poll of an archive (by its database name)
//   "disconnect NAME", "open FILE", "close NAME" (the worker let it go)
//   "renew NAME"       its read transaction renewed, before a poll
//   "connect"          a connection of the user directory
//   "check"            a check that the tool can be started
//   "run ARGS"         a run of the tool, ARGS the command line after the quoted tool path
//   "terminate", "kill" the worker asked the run under way to end, or ended what was left of it
//   "sleep MS"         a wait that moved the clock
// Archives of different servers are read on threads of their own: only the order within one
// server's archives is fixed.
class FakeWorld {
public:
    using Journal = std::vector<std::string>;

    struct Archive {
        std::string name;               // its database name
        std::vector<int32_t> pending;   // the pending album rows, handed out in ascending order
        // Raised by the next reads, one each, before the rows are read.
        std::deque<std::exception_ptr> failures;
        // Raised by the next attempts to open or reopen it.
        std::deque<std::exception_ptr> openFailures;
        std::function<void()> onRead;   // during each read, after it is journaled
        std::vector<int64_t> opensAt;   // when it was opened, in ms of the fake clock
        std::vector<int64_t> renewsAt;  // when its read transaction was renewed, likewise
        // Reads and opens that never end, until Release.
        bool holdReads = false;
        bool holdOpens = false;
    };

    struct User {
        int32_t code;
        std::string ditta;
        std::string sarvonite = "ATTIVO";
        std::string archivio;
        bool readable = true;
        bool paramsReadable = true;  // else reading its parameters fails, as a lost query does
    };

    FakeWorld();
    ~FakeWorld();

    // An archive reached from AFile, whose database name is AName (the file name by default).
    Archive& AddArchive(const std::string& AFile, std::vector<int32_t> APending = {}, std::string AName = "");
    Archive& ArchiveNamed(const std::string& AName);
    void AddUser(User AUser) { FUsers.push_back(std::move(AUser)); }
    std::vector<User>& Users() { return FUsers; }

    // Raised by the next connections of the user directory, and by its next readings of the
    // user codes, one each.
    std::deque<std::exception_ptr> connectFailures;
    std::deque<std::exception_ptr> codesFailures;
    // How many times the user codes were read.
    std::atomic<int> codesRead{0};

    // What the next runs of the tool do: their exit code (0 when none is left), or an
    // operating-system failure to start.
    std::deque<uint32_t> exitCodes;
    std::deque<std::exception_ptr> startFailures;
    // What the check that the tool can be started finds, a failure or nothing, in turn; it
    // finds the tool when none is left.
    std::deque<std::exception_ptr> checkFailures;
    std::function<void(const std::string&)> onRun;  // during each run, after it is journaled
    // How the next runs end, in turn; at once when none is left. A run that hangs ends when the
    // worker asks it to (unless it ignores that: then only when killed), or at EndRun.
    enum class RunEnd { AtOnce, Hangs, HangsPastTerminate };
    std::deque<RunEnd> runEnds;
    // Ends the run that hangs, if one does, as if the tool had ended by itself.
    void EndRun();
    // Runs after each pause, with the number of pauses so far.
    std::function<void(size_t)> onSleep;

    // Archives are opened on threads of their own, as the real opener does, instead of in turn
    // before OpenEach returns.
    bool openBeside = false;
    // Ends the reads and opens held, and holds no more.
    void Release();
    // The reads and opens held now.
    int Held() const { return FHeld.load(); }

    // Adds ALines ("Key=value", a line each) to section CONFIG of the settings file, after those
    // added before.
    void Settings(const std::string& ALines);

    TPublicationEnv Env();
    // The worker, prepared from this world (Initialize and LoadUsers).
    std::unique_ptr<TDariziziRodorThread> Prepared();
    // Starts the worker and lets it run until it ends; it is asked to end in the wait that
    // moves the clock for the APasses-th time. Gives what it wrote on the console. A worker
    // that does not end fails the test, after a while, instead of hanging it.
    std::string Run(TDariziziRodorThread& AThread, size_t APasses);

    const Journal& journal() const { return FJournal; }
    // The journal from the worker's start on (the last Run).
    Journal Worked() const { return Journal(FJournal.begin() + static_cast<long>(FStarted), FJournal.end()); }
    // The journal's entries that start with APrefix.
    Journal Entries(const std::string& APrefix) const;
    // The time of the fake clock, from its start.
    std::chrono::milliseconds Elapsed() const;
    const TempDir& Dir() const { return FDir; }

private:
    class Clock;
    class Directory;
    class Archives;
    class Processes;
    class OpenArchive;
    class ToolRun;

    void Log(const std::string& AEntry);
    // Waits until Release.
    void Hold();

    TempDir FDir;
    std::string FSettings;
    mutable std::mutex FLock;
    std::condition_variable FReleased;
    bool FRelease = false;
    std::atomic<int> FHeld{0};
    std::atomic<bool> FGaveUp{false};
    Journal FJournal;
    size_t FStarted = 0;
    std::map<std::string, Archive> FArchives;  // by file name
    std::vector<User> FUsers;
    std::unique_ptr<Clock> FClock;
    std::unique_ptr<Directory> FDirectory;
    std::unique_ptr<Archives> FOpener;
    std::unique_ptr<Processes> FProcesses;
    ToolRun* FHanging = nullptr;  // under FLock
};

// The failure of a read or an open, as the database client raises it.
std::exception_ptr ClientError(const std::string& AMessage, bool AConnectionLost = false);

}  // namespace sarvonite::test
