#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "database/BremDBUtility.h"
#include "publication/PublicationEnv.h"

namespace sarvonite {

// An enabled user with an archive, as the user directory gives it.
struct TWantedUser {
    int32_t code = 0;
    std::string ditta;
    std::string archivio;

    bool operator==(const TWantedUser&) const = default;
};

// One reading of the user directory, whole: the enabled users with an archive in the order of
// their codes, and a line for each user whose row could not be read.
struct TRosterReading {
    std::vector<TWantedUser> users;
    std::map<int32_t, std::string> unreadable;
};

// The roster's source and schedule: the user database, read whole at the start, then at an
// interval and on request. A connection found lost is opened again and the reading made again at
// once; a reading that still fails is said once for its reason and tried again later, and the
// first that works after it says so.
class TRoster {
public:
    // The least time between two tries to reach a user database that failed (or the interval,
    // when that is shorter).
    static constexpr std::chrono::milliseconds RetryInterval{30000};

    TRoster(TUserDirectory& ADirectory, TClock& AClock);

    void SetInterval(std::chrono::seconds AValue) { FInterval = AValue; }
    // Connects the user database; a failure is kept as the one said, and raised.
    void Connect(const TDBConnectionInfo& AInfo);
    // The reading of the start; raises what kept it from being whole.
    TRosterReading Read();
    // Asks for a reading before the next pass; any thread may ask.
    void Request() { FRequested.store(true); }
    // A reading when one is due or was asked for, else none; a failure is said and gives none.
    std::optional<TRosterReading> ReadWhenDue();
    // When the next reading is due.
    TClock::TTimePoint NextReading();
    // Whether a reading was asked for and is still to come.
    bool Requested() const { return FRequested.load(); }

    // What the service shows of it: the user database reached at least once, the failure said
    // last while readings fail, readings made and failed, and when the last one succeeded.
    bool Reached() const { return FReached; }
    const std::string& Failure() const { return FFailure; }
    uint64_t Readings() const { return FReadings; }
    uint64_t Failures() const { return FFailures; }
    std::optional<TClock::TTimePoint> ReadAt() const { return FReadAt; }

private:
    TRosterReading ReadOnce();
    std::chrono::milliseconds Retry() const;

    TUserDirectory& FDirectory;
    TClock& FClock;
    TDBConnectionInfo FInfo;
    std::chrono::seconds FInterval{300};
    std::optional<TClock::TTimePoint> FNext;
    std::atomic<bool> FRequested{false};
    bool FLost = false;    // to be connected before the next reading
    std::string FFailure;  // the failure said last, while readings fail
    bool FReached = false;
    uint64_t FReadings = 0;
    uint64_t FFailures = 0;
    std::optional<TClock::TTimePoint> FReadAt;
};

}  // namespace sarvonite
