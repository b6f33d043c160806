#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sarvonite {

// What the service shows of itself to those who watch it (a status page, a monitor): one
// snapshot, made whole by the worker after each poll and each run and published at once.
// Readers take the last one published; nothing they do waits for the worker, or the worker for
// them. Times are on the worker's steady clock; WallOf gives the calendar time of one.

using TSteadyTime = std::chrono::steady_clock::time_point;
using TWallTime = std::chrono::system_clock::time_point;

enum class TServiceState {
    Loading,     // reading the roster and opening the archives of the start
    Publishing,  // the worker runs
    Stopping,    // a stop was asked for: the run under way ends, then the service
    Ended        // publishing ended for good (EndReason says why); the program waits for its stop
};

enum class TArchiveState {
    Polling,  // its last read (or opening) succeeded
    Failing,  // its reads fail; the connection is kept
    Closed    // its connection was lost, or it could not be opened again: it is tried again later
};

// How a run of the publisher tool ended.
enum class TRunOutcome {
    Success,     // exit status 0
    Failure,     // another exit status (a tool ended by a signal included)
    TimedOut,    // ended at the run's time limit
    NotStarted   // the tool could not be started
};
constexpr size_t RunOutcomeCount = 4;

struct TRunRecord {
    int32_t Utente = 0;
    int32_t Id = 0;
    TRunOutcome Outcome = TRunOutcome::Success;
    // The tool's exit status; meaningful for Success and Failure.
    int64_t ExitCode = 0;
    std::chrono::milliseconds Duration{0};
    TSteadyTime EndedAt{};
};

struct TRunUnderWay {
    int32_t Utente = 0;
    int32_t Id = 0;
    std::string Archive;  // its database name, as the console shows it
    TSteadyTime Since{};
};

// A row that runs left pending, waiting for its next hand-out.
struct TWaitingRow {
    int32_t Utente = 0;
    int32_t Id = 0;
    int Runs = 0;     // the runs it has had
    TSteadyTime Due{};  // when it is handed out again
};

struct TUserStatus {
    int32_t Code = 0;
    std::string Ditta;
};

// One polled archive. Shared between snapshots while it does not change.
struct TArchiveStatus {
    std::string Name;    // the database name as the console shows it (never credentials)
    std::string Server;  // the server it is reached through; empty for a local file
    std::vector<TUserStatus> Users;  // in the order of their codes; the first one's identity is passed
    TArchiveState State = TArchiveState::Polling;
    TSteadyTime FailingSince{};  // Failing and Closed: since when
    std::string Reason;          // Failing and Closed: the failure said last
    TSteadyTime NextAttempt{};   // Closed: when it is opened again
    int32_t Pending = 0;         // pending album rows found by its last read that succeeded
    // When the service first found the oldest of them pending; none without pending rows.
    std::optional<TSteadyTime> OldestPendingSince;
    uint64_t RunsDone = 0;    // runs that ended with exit status 0
    uint64_t RunsFailed = 0;  // the others (non-zero, time limit, not started)
    std::optional<TRunRecord> LastRun;
    std::vector<TWaitingRow> Waiting;  // in the order of their row numbers
};

// The archives reached through one server (or the local ones), polled by one poller.
struct TServerStatus {
    std::string Server;  // empty for the local archives
    TSteadyTime Since{};  // when the group began
    // The last pass that ended, and how long its reads took (the time its rows waited for the
    // publisher left out); none before the first.
    std::optional<TSteadyTime> LastPassEnd;
    std::chrono::milliseconds LastPass{0};
    // A pass under way since then; none between passes.
    std::optional<TSteadyTime> PassSince;
    bool AnyPolled = false;  // some archive of it is polled (not all are closed)
};

// Counts of observations at most each bound (cumulative, as Prometheus keeps them), in seconds.
struct THistogram {
    std::vector<double> Bounds;
    std::vector<uint64_t> Cumulative;  // one per bound
    uint64_t Count = 0;
    double Sum = 0;

    explicit THistogram(std::vector<double> ABounds = {});
    void Observe(double ASeconds);

    // Those of a run of the tool (seconds to an hour) and of a pass's reads (a millisecond up).
    static THistogram ForRuns();
    static THistogram ForPasses();
};

struct TServiceStatus {
    std::string Version;
    // When it was taken, on both clocks.
    TSteadyTime Taken{};
    TWallTime TakenWall{};
    TSteadyTime StartedAt{};
    TServiceState State = TServiceState::Loading;
    std::string EndReason;  // Ended: why

    // The roster: the user database reached at least once; the failure said last, while
    // readings fail; the last reading that succeeded; readings made and failed.
    bool DirectoryReached = false;
    std::string DirectoryFailure;
    std::optional<TSteadyTime> RosterReadAt;
    uint64_t RosterReadings = 0;
    uint64_t RosterFailures = 0;
    std::vector<std::string> LeftOut;  // a line for each user left out for a failure
    std::vector<std::string> Opening;  // archives being opened for users, as the users name them

    std::chrono::milliseconds Pause{0};     // between two passes of a server's archives
    std::chrono::seconds RunLimit{0};       // of a run; zero for none
    std::chrono::seconds EndGrace{0};       // a run ended at its limit may take this much more
    uint64_t Reconnects = 0;                // lost archive connections opened again
    std::optional<TSteadyTime> LastPassEnd;  // the last pass of any server
    std::chrono::milliseconds LastPass{0};
    std::optional<TSteadyTime> LastRunEnd;

    std::vector<TServerStatus> Servers;
    std::vector<std::shared_ptr<const TArchiveStatus>> Archives;  // in polling order
    std::optional<TRunUnderWay> Run;
    std::string ToolFailure;  // while the tool cannot be started: why

    std::array<uint64_t, RunOutcomeCount> Runs{};  // by TRunOutcome
    THistogram RunDurations = THistogram::ForRuns();
    THistogram PassDurations = THistogram::ForPasses();

    // The calendar time of a time on the worker's clock.
    TWallTime WallOf(TSteadyTime ATime) const;
    uint64_t RunsOf(TRunOutcome AOutcome) const { return Runs[static_cast<size_t>(AOutcome)]; }
};

// Where snapshots are published and read; any thread may do either, and neither waits for
// the other beyond the exchange of a pointer.
class TStatusBoard {
public:
    void Publish(std::shared_ptr<const TServiceStatus> AStatus) { FStatus.store(std::move(AStatus)); }
    // The last snapshot published; none before the first.
    std::shared_ptr<const TServiceStatus> Read() const { return FStatus.load(); }

private:
    std::atomic<std::shared_ptr<const TServiceStatus>> FStatus;
};

// One line that sums it up: archives (failing and closed), rows pending, the last pass.
std::string StatusLine(const TServiceStatus& AStatus);

}  // namespace sarvonite
