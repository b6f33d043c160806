/*
 * Writes a snapshot of the service as metrics in Prometheus's text format. StatusMetrics goes
 * through the families one after the other and appends them to a TExposition: first the HELP and
 * TYPE lines, then the samples. Labels and Number prepare the text of labels and values, so Sample
 * can simply join its parts. The samples of a family must stay together after its header, which is
 * why values per archive are gathered first and then written in separate loops.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <utility>
#include <vector>

#include "status/StatusFormat.h"
#include "status/StatusPages.h"

namespace sarvonite {

namespace {

using statusformat::Seconds;

// Values as Prometheus's text format reads them: the shortest text that reads back the same
// double, whatever the locale.
std::string Number(double AValue) {
    // NaN and the infinities are spelled out here because to_chars would write them as nan and
    // inf.
    if (std::isnan(AValue)) return "NaN";
    if (std::isinf(AValue)) return AValue > 0 ? "+Inf" : "-Inf";
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, AValue).ptr;
    // to_chars writes no closing zero, so the string is built from the two ends. The shortest form
    // may be an exponent: 0.5 gives 0.5, but 100000 gives 1e+05.
    return std::string(text, end);
}

// Counters have their own overload so that they stay exact; a double cannot hold every whole
// number above 2^53.
std::string Number(uint64_t AValue) { return std::to_string(AValue); }

// A label value in its quotes; the format escapes only backslash, double quote and line feed.
std::string LabelValue(const std::string& AValue) {
    std::string quoted = "\"";
    // Going byte by byte cannot split a character, since the bytes of a multi-byte UTF-8 character
    // are all above the ASCII range and match none of the three.
    for (const char c : statusformat::ValidUtf8(AValue)) {
        if (c == '\\') quoted += "\\\\";
        else if (c == '"') quoted += "\\\"";
        else if (c == '\n') quoted += "\\n";
        else quoted += c;
    }
    return quoted + "\"";
}

std::string Labels(std::initializer_list<std::pair<const char*, std::string>> ALabels) {
    std::string labels;
    // The first label opens the brace and later ones add a comma. Label names go in unescaped and
    // must be valid as they stand; values pass through LabelValue.
    for (const auto& [name, value] : ALabels) labels += (labels.empty() ? "{" : ",") + std::string(name) + "=" + LabelValue(value);
    // No labels give an empty text, without a pair of braces.
    return labels.empty() ? labels : labels + "}";
}

class TExposition {
public:
    // Must be called once per family, before its samples. The help text is not escaped, so it must
    // hold no line feed or backslash.
    void Family(const char* AName, const char* AType, const char* AHelp) {
        FText += std::string("# HELP ") + AName + " " + AHelp + "\n";
        FText += std::string("# TYPE ") + AName + " " + AType + "\n";
    }
    void Sample(const std::string& AName, const std::string& ALabels, const std::string& AValue) {
        FText += AName + ALabels + " " + AValue + "\n";
    }
    void Histogram(const char* AName, const char* AHelp, const THistogram& AHistogram) {
        Family(AName, "histogram", AHelp);
        const std::string name = AName;
        // Cumulative must already hold running totals, as the format's buckets include all smaller
        // ones. Should the two lists differ in length, the shorter one sets the number of buckets.
        for (size_t i = 0; i < AHistogram.Bounds.size() && i < AHistogram.Cumulative.size(); ++i) {
            Sample(name + "_bucket", Labels({{"le", Number(AHistogram.Bounds[i])}}), Number(AHistogram.Cumulative[i]));
        }
        // The +Inf bucket is required by the format and must equal the count, so both are written
        // from the same field.
        Sample(name + "_bucket", Labels({{"le", "+Inf"}}), Number(AHistogram.Count));
        Sample(name + "_sum", "", Number(AHistogram.Sum));
        Sample(name + "_count", "", Number(AHistogram.Count));
    }
    const std::string& Text() const { return FText; }

private:
    std::string FText;
};

struct TArchiveRows {
    std::string Name;
    int64_t Pending = 0;
    double OldestAge = 0;
};

// One series per archive name: should two archives show the same name, theirs are added up.
std::vector<TArchiveRows> RowsByArchive(const TServiceStatus& AStatus, TSteadyTime ANow) {
    // The linear search keeps archives in order of first appearance. Two archives named alike,
    // with 3 and 4 pending rows whose oldest are 10 s and 25 s old, give one entry with 7 rows and
    // 25 s; two samples with equal labels would be a duplicate series.
    std::vector<TArchiveRows> rows;
    for (const auto& archive : AStatus.Archives) {
        if (!archive) continue;
        auto at = rows.begin();
        while (at != rows.end() && at->Name != archive->Name) ++at;
        if (at == rows.end()) at = rows.insert(rows.end(), TArchiveRows{archive->Name});
        at->Pending += archive->Pending;
        // The age starts at 0 and can only grow, so an archive without pending rows stays at 0.
        if (archive->OldestPendingSince) at->OldestAge = std::max(at->OldestAge, Seconds(ANow - *archive->OldestPendingSince));
    }
    return rows;
}

}  // namespace

std::string StatusMetrics(const TServiceStatus& AStatus, TSteadyTime ANow) {
    TExposition out;
    out.Family("sarvonite_info", "gauge", "The service's version; always 1.");
    out.Sample("sarvonite_info", Labels({{"version", AStatus.Version}}), "1");

    out.Family("sarvonite_start_time_seconds", "gauge", "When the service started, in seconds since 1970.");
    out.Sample("sarvonite_start_time_seconds", "", Number(statusformat::UnixSeconds(AStatus, AStatus.StartedAt)));

    out.Family("sarvonite_state", "gauge", "The service's state: 1 for the current one, 0 for the others.");
    // The states are listed by hand: one added to the enum must be added here too, or no sample
    // would be 1 while it lasts.
    for (const TServiceState state :
         {TServiceState::Loading, TServiceState::Publishing, TServiceState::Stopping, TServiceState::Ended}) {
        out.Sample("sarvonite_state", Labels({{"state", statusformat::StateName(state)}}), state == AStatus.State ? "1" : "0");
    }

    out.Family("sarvonite_runs_total", "counter", "Runs of the publisher tool, by how they ended.");
    // Outcomes that have not occurred yet are written as 0, so their series exist from the start.
    for (size_t outcome = 0; outcome < RunOutcomeCount; ++outcome) {
        out.Sample("sarvonite_runs_total", Labels({{"outcome", statusformat::OutcomeName(static_cast<TRunOutcome>(outcome))}}),
                   Number(AStatus.Runs[outcome]));
    }
    out.Histogram("sarvonite_run_duration_seconds", "How long runs of the publisher tool took.", AStatus.RunDurations);
    out.Histogram("sarvonite_pass_duration_seconds", "How long the reads of a pass over a server's archives took.",
                  AStatus.PassDurations);

    // Without a run the whole family is left out, since a value of 0 would mean a start in 1970.
    if (const auto& run = AStatus.Run) {
        out.Family("sarvonite_run_start_timestamp_seconds", "gauge",
                   "When the run under way started, in seconds since 1970; absent when none is.");
        out.Sample("sarvonite_run_start_timestamp_seconds", "", Number(statusformat::UnixSeconds(AStatus, run->Since)));
    }
    if (const auto& end = AStatus.LastPassEnd) {
        out.Family("sarvonite_last_pass_timestamp_seconds", "gauge",
                   "When the last pass over a server's archives ended, in seconds since 1970.");
        out.Sample("sarvonite_last_pass_timestamp_seconds", "", Number(statusformat::UnixSeconds(AStatus, *end)));
    }

    out.Family("sarvonite_archives", "gauge", "Archives by state: read, failing to be read, closed until the next attempt.");
    for (const TArchiveState state : {TArchiveState::Polling, TArchiveState::Failing, TArchiveState::Closed}) {
        uint64_t count = 0;
        // The condition groups as (archive and matching state) ? 1 : 0, so empty entries count in
        // no state.
        for (const auto& archive : AStatus.Archives) count += archive && archive->State == state ? 1 : 0;
        out.Sample("sarvonite_archives", Labels({{"state", statusformat::ArchiveStateName(state)}}), Number(count));
    }
    const std::vector<TArchiveRows> rows = RowsByArchive(AStatus, ANow);
    out.Family("sarvonite_pending_rows", "gauge", "Pending album rows found by the archive's last successful read.");
    for (const TArchiveRows& archive : rows) {
        // Pending is signed, and a call to Number would be ambiguous between its double and
        // unsigned overloads.
        out.Sample("sarvonite_pending_rows", Labels({{"archive", archive.Name}}), std::to_string(archive.Pending));
    }
    out.Family("sarvonite_oldest_pending_age_seconds", "gauge",
               "Since when the oldest pending row of the archive is known to be pending; 0 without pending rows.");
    for (const TArchiveRows& archive : rows) {
        out.Sample("sarvonite_oldest_pending_age_seconds", Labels({{"archive", archive.Name}}), Number(archive.OldestAge));
    }

    out.Family("sarvonite_reconnects_total", "counter", "Lost archive connections opened again.");
    out.Sample("sarvonite_reconnects_total", "", Number(AStatus.Reconnects));
    out.Family("sarvonite_roster_readings_total", "counter", "Readings of the user database, by result.");
    out.Sample("sarvonite_roster_readings_total", Labels({{"result", "ok"}}), Number(AStatus.RosterReadings));
    out.Sample("sarvonite_roster_readings_total", Labels({{"result", "failed"}}), Number(AStatus.RosterFailures));
    return out.Text();
}

}  // namespace sarvonite
