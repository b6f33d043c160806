/*
 * Turns a snapshot of the service into an indented JSON text for scripts. StatusJson builds the
 * top-level object and hands archives, servers and last runs to small builders, which all share
 * one TJsonTimes so that their ages count from the same moment. A value that does not apply is
 * written as null rather than left out, so the keys stay the same from answer to answer. Fields
 * keep the order in which they are assigned, because ordered_json does not sort them.
 */
#include <nlohmann/json.hpp>

#include "platform/LogFile.h"
#include "status/StatusFormat.h"
#include "status/StatusPages.h"

namespace sarvonite {

namespace {

using nlohmann::ordered_json;
using statusformat::Seconds;

// Each time is given twice: as a local calendar time (ISO 8601 with its offset) and as seconds
// from the answer's moment, so that scripts need no clock of their own.
class TJsonTimes {
public:
    // Keeps a reference to the snapshot, which must outlive this object; StatusJson uses it within
    // one call.
    TJsonTimes(const TServiceStatus& AStatus, TSteadyTime ANow) : FStatus(AStatus), FNow(ANow) {}

    // Steady times have no calendar meaning of their own, so the snapshot's WallOf turns them into
    // wall time first.
    std::string At(TSteadyTime ATime) const { return LocalIsoTime(FStatus.WallOf(ATime)); }
    ordered_json At(const std::optional<TSteadyTime>& ATime) const {
        return ATime ? ordered_json(At(*ATime)) : ordered_json(nullptr);
    }
    double Age(TSteadyTime ATime) const { return Seconds(FNow - ATime); }
    ordered_json Age(const std::optional<TSteadyTime>& ATime) const {
        return ATime ? ordered_json(Age(*ATime)) : ordered_json(nullptr);
    }
    // Counts the other way round from Age: a moment 12.5 s ahead gives 12.5, and one that passed 3
    // s ago gives -3.
    double In(TSteadyTime ATime) const { return Seconds(ATime - FNow); }

private:
    const TServiceStatus& FStatus;
    TSteadyTime FNow;
};

ordered_json TextOrNull(const std::string& AText) { return AText.empty() ? ordered_json(nullptr) : ordered_json(AText); }

ordered_json LastRun(const std::optional<TRunRecord>& ARun, const TJsonTimes& ATimes) {
    if (!ARun) return nullptr;
    // An exit code is reported for runs that ended as a success or a failure; for the other
    // outcomes it is null, so that no number is mistaken for a real code.
    const bool exited = ARun->Outcome == TRunOutcome::Success || ARun->Outcome == TRunOutcome::Failure;
    ordered_json run;
    run["user"] = ARun->Utente;
    run["row"] = ARun->Id;
    run["outcome"] = statusformat::OutcomeName(ARun->Outcome);
    // Both branches are wrapped in ordered_json because the conditional operator needs one common
    // type for a number and null.
    run["exit_code"] = exited ? ordered_json(ARun->ExitCode) : ordered_json(nullptr);
    run["duration_seconds"] = Seconds(ARun->Duration);
    run["ended_at"] = ATimes.At(ARun->EndedAt);
    run["ended_age_seconds"] = ATimes.Age(ARun->EndedAt);
    return run;
}

ordered_json Archive(const TArchiveStatus& AArchive, const TJsonTimes& ATimes) {
    // The failure fields are filled for failing and closed archives alike, the next attempt for
    // closed ones alone. While an archive is being read they are null, whatever the snapshot holds
    // in them.
    const bool troubled = AArchive.State != TArchiveState::Polling;
    const bool closed = AArchive.State == TArchiveState::Closed;
    ordered_json archive;
    archive["name"] = AArchive.Name;
    archive["server"] = AArchive.Server;
    // Starting from an explicit array makes an archive without users show [] instead of null.
    archive["users"] = ordered_json::array();
    for (const TUserStatus& user : AArchive.Users) {
        // A braced list of pairs that begin with a string becomes a JSON object, so this appends
        // one object with two keys.
        archive["users"].push_back({{"code", user.Code}, {"company", user.Ditta}});
    }
    archive["state"] = statusformat::ArchiveStateName(AArchive.State);
    archive["failing_since"] = troubled ? ordered_json(ATimes.At(AArchive.FailingSince)) : ordered_json(nullptr);
    archive["failing_seconds"] = troubled ? ordered_json(ATimes.Age(AArchive.FailingSince)) : ordered_json(nullptr);
    archive["reason"] = troubled ? TextOrNull(AArchive.Reason) : ordered_json(nullptr);
    archive["next_attempt_at"] = closed ? ordered_json(ATimes.At(AArchive.NextAttempt)) : ordered_json(nullptr);
    // May be negative when the attempt is already due at the moment of the answer.
    archive["next_attempt_in_seconds"] = closed ? ordered_json(ATimes.In(AArchive.NextAttempt)) : ordered_json(nullptr);
    archive["pending_rows"] = AArchive.Pending;
    archive["oldest_pending_since"] = ATimes.At(AArchive.OldestPendingSince);
    archive["oldest_pending_age_seconds"] = ATimes.Age(AArchive.OldestPendingSince);
    archive["runs_done"] = AArchive.RunsDone;
    archive["runs_failed"] = AArchive.RunsFailed;
    archive["last_run"] = LastRun(AArchive.LastRun, ATimes);
    archive["waiting"] = ordered_json::array();
    for (const TWaitingRow& row : AArchive.Waiting) {
        archive["waiting"].push_back({{"user", row.Utente},
                                      {"row", row.Id},
                                      {"runs", row.Runs},
                                      {"due_at", ATimes.At(row.Due)},
                                      {"due_in_seconds", ATimes.In(row.Due)}});
    }
    return archive;
}

// The same three fields for the service and for each server.
void PutLastPass(ordered_json& AInto, const std::optional<TSteadyTime>& AEnd, std::chrono::milliseconds APass,
                 const TJsonTimes& ATimes) {
    // Before a first pass has ended all three fields are null; a duration of 0 would read as a
    // very quick pass.
    AInto["last_pass_ended_at"] = ATimes.At(AEnd);
    AInto["last_pass_age_seconds"] = ATimes.Age(AEnd);
    AInto["last_pass_duration_seconds"] = AEnd ? ordered_json(Seconds(APass)) : ordered_json(nullptr);
}

ordered_json Server(const TServerStatus& AServer, const TJsonTimes& ATimes) {
    ordered_json server;
    server["server"] = AServer.Server;
    server["since"] = ATimes.At(AServer.Since);
    server["any_polled"] = AServer.AnyPolled;
    PutLastPass(server, AServer.LastPassEnd, AServer.LastPass, ATimes);
    // Null while no pass is under way, which is how a reader tells a running pass from a finished
    // one.
    server["pass_started_at"] = ATimes.At(AServer.PassSince);
    server["pass_elapsed_seconds"] = ATimes.Age(AServer.PassSince);
    return server;
}

}  // namespace

std::string StatusJson(const TServiceStatus& AStatus, TSteadyTime ANow) {
    // Ages and waits are measured from ANow, not from the moment the snapshot was taken, so they
    // include the snapshot's own age.
    const TJsonTimes times(AStatus, ANow);
    const THealth health = HealthOf(AStatus, ANow);
    ordered_json status;
    status["version"] = AStatus.Version;
    status["generated_at"] = times.At(ANow);
    status["taken_at"] = times.At(AStatus.Taken);
    status["started_at"] = times.At(AStatus.StartedAt);
    status["uptime_seconds"] = times.Age(AStatus.StartedAt);
    status["state"] = statusformat::StateName(AStatus.State);
    // Chosen by state and not by text: an ended service with no reason gives an empty string, any
    // other state gives null.
    status["end_reason"] = AStatus.State == TServiceState::Ended ? ordered_json(AStatus.EndReason) : ordered_json(nullptr);
    status["health"] = {{"ok", health.Ok}, {"reason", TextOrNull(health.Reason)}};
    status["roster"] = {{"reached", AStatus.DirectoryReached},
                        {"failure", TextOrNull(AStatus.DirectoryFailure)},
                        {"read_at", times.At(AStatus.RosterReadAt)},
                        {"read_age_seconds", times.Age(AStatus.RosterReadAt)},
                        {"readings", AStatus.RosterReadings},
                        {"failed_readings", AStatus.RosterFailures}};
    status["users_left_out"] = AStatus.LeftOut;
    status["archives_opening"] = AStatus.Opening;
    status["tool_failure"] = TextOrNull(AStatus.ToolFailure);
    status["pause_seconds"] = Seconds(AStatus.Pause);
    // A limit of zero means that runs have no limit, and is shown as null so that it is not read
    // as 0 seconds.
    status["run_limit_seconds"] = AStatus.RunLimit.count() > 0 ? ordered_json(Seconds(AStatus.RunLimit)) : ordered_json(nullptr);
    status["end_grace_seconds"] = Seconds(AStatus.EndGrace);
    status["reconnects"] = AStatus.Reconnects;
    PutLastPass(status, AStatus.LastPassEnd, AStatus.LastPass, times);
    status["last_run_ended_at"] = times.At(AStatus.LastRunEnd);
    status["last_run_ended_age_seconds"] = times.Age(AStatus.LastRunEnd);
    ordered_json runs;
    // The cast relies on the outcomes being numbered from 0 up to RunOutcomeCount - 1, in step
    // with the Runs array.
    for (size_t outcome = 0; outcome < RunOutcomeCount; ++outcome) {
        runs[statusformat::OutcomeName(static_cast<TRunOutcome>(outcome))] = AStatus.Runs[outcome];
    }
    status["runs"] = runs;
    if (const auto& run = AStatus.Run) {
        status["run_under_way"] = {{"user", run->Utente},
                                   {"row", run->Id},
                                   {"archive", run->Archive},
                                   {"since", times.At(run->Since)},
                                   {"elapsed_seconds", times.Age(run->Since)}};
    } else {
        status["run_under_way"] = nullptr;
    }
    status["servers"] = ordered_json::array();
    for (const TServerStatus& server : AStatus.Servers) status["servers"].push_back(Server(server, times));
    status["archives"] = ordered_json::array();
    for (const auto& archive : AStatus.Archives) {
        // Entries of Archives can be empty and are skipped, so positions in the JSON array need
        // not match those in the snapshot.
        if (archive) status["archives"].push_back(Archive(*archive, times));
    }
    // Text from outside (names, companies, reasons) may hold bytes that are not UTF-8.
    return status.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace sarvonite
