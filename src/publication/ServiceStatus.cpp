/*
 * Does the arithmetic behind the status snapshot: cumulative histograms, the conversion from
 * steady to calendar time, and the one-line summary for the console.
 */
#include "publication/ServiceStatus.h"

#include "platform/LogFile.h"

namespace sarvonite {

THistogram::THistogram(std::vector<double> ABounds) : Bounds(std::move(ABounds)), Cumulative(Bounds.size(), 0) {}

void THistogram::Observe(double ASeconds) {
    ++Count;
    Sum += ASeconds;
    // Bounds must ascend: the walk starts at the largest and stops at the first one below the
    // value. A run of 7 s raises the counts from 3600 down to 10 and stops at 5; one of 4000 s
    // raises only Count and Sum.
    for (size_t i = Bounds.size(); i > 0 && ASeconds <= Bounds[i - 1]; --i) ++Cumulative[i - 1];
}

THistogram THistogram::ForRuns() { return THistogram({0.5, 1, 2.5, 5, 10, 30, 60, 120, 300, 600, 1800, 3600}); }

THistogram THistogram::ForPasses() {
    return THistogram({0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30});
}

TWallTime TServiceStatus::WallOf(TSteadyTime ATime) const {
    // Both clocks were read at Taken, so a time 5 s before it becomes TakenWall less 5 s.
    return TakenWall - std::chrono::duration_cast<TWallTime::duration>(Taken - ATime);
}

std::string StatusLine(const TServiceStatus& AStatus) {
    size_t failing = 0;
    size_t closed = 0;
    int64_t pending = 0;
    for (const auto& archive : AStatus.Archives) {
        if (archive->State == TArchiveState::Failing) ++failing;
        if (archive->State == TArchiveState::Closed) ++closed;
        pending += archive->Pending;
    }
    std::string line = "Archivi: " + std::to_string(AStatus.Archives.size());
    // Both counts appear as soon as either is above zero.
    if (failing + closed > 0) {
        line += " (" + std::to_string(failing) + " in errore, " + std::to_string(closed) + " chiusi)";
    }
    line += "; righe in attesa: " + std::to_string(pending) + "; ultima passata: ";
    if (!AStatus.LastPassEnd) return line + "nessuna";
    // The time of day is enough: a pass older than a day is news of another kind.
    return line + LocalTimeStamp(AStatus.WallOf(*AStatus.LastPassEnd)).substr(11) + " (" +
           std::to_string(AStatus.LastPass.count()) + " ms)";
}

}  // namespace sarvonite
