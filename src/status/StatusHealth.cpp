/*
 * Judges a snapshot of the service at a given moment and, when something is wrong, words one
 * reason in Italian. HealthOf runs its checks in a fixed order: service state, user database,
 * tool, run under way, then the servers' passes. The first check that fails gives the reason, so
 * the order is also a ranking. Nothing is kept between calls.
 */
#include <algorithm>

#include "status/StatusFormat.h"
#include "status/StatusPages.h"

namespace sarvonite {

namespace {

using namespace std::chrono_literals;
using statusformat::WholeSeconds;

// Reasons quote what others said (the database, the system): one valid line.
THealth Unhealthy(const std::string& AWhat, const std::string& ADetail = "") {
    std::string reason = AWhat;
    if (!ADetail.empty()) reason += ": " + ADetail;
    return {false, statusformat::OneLine(statusformat::ValidUtf8(reason))};
}

}  // namespace

THealth HealthOf(const TServiceStatus& AStatus, TSteadyTime ANow) {
    switch (AStatus.State) {
        case TServiceState::Loading: return Unhealthy("servizio in avvio");
        case TServiceState::Stopping: return Unhealthy("servizio in arresto");
        case TServiceState::Ended: return Unhealthy("pubblicazione terminata", AStatus.EndReason);
        case TServiceState::Publishing: break;
    }
    if (!AStatus.DirectoryReached) return Unhealthy("database utenti mai raggiunto", AStatus.DirectoryFailure);
    if (!AStatus.ToolFailure.empty()) return Unhealthy("strumento non avviabile", AStatus.ToolFailure);

    // While a run lasts the worker polls nothing: only the run itself can be late.
    if (const auto& run = AStatus.Run) {
        const auto elapsed = ANow - run->Since;
        // A limit of zero switches this check off. With a limit of 600 s and a grace of 10 s, a
        // run is late once it passes 610 s.
        if (AStatus.RunLimit > 0s && elapsed > AStatus.RunLimit + AStatus.EndGrace) {
            return Unhealthy("pubblicazione della riga " + std::to_string(run->Id) + " dell'utente " +
                             std::to_string(run->Utente) + " in corso da " + std::to_string(WholeSeconds(elapsed)) +
                             " s, oltre il Tempo Massimo Pubblicazione");
        }
        // A run in time ends the judgement here, since the servers below would look late merely
        // because the worker is busy.
        return {};
    }

    for (const TServerStatus& server : AStatus.Servers) {
        if (!server.AnyPolled) continue;
        // A pass under way counts from its start: one that hangs is late.
        TSteadyTime reference = server.Since;
        if (server.PassSince) reference = std::max(reference, *server.PassSince);
        else if (server.LastPassEnd) reference = std::max(reference, *server.LastPassEnd);
        // A run holds up the polling, so the wait is counted afresh from its end.
        if (AStatus.LastRunEnd) reference = std::max(reference, *AStatus.LastRunEnd);
        // With a pause of 5 s and a last pass of 2 s the sum is 22 s and the 30 s floor holds;
        // with 10 s and 3 s the limit is 43 s.
        const auto limit = std::max<std::chrono::milliseconds>(30s, 4 * AStatus.Pause + server.LastPass);
        const auto late = ANow - reference;
        if (late > limit) {
            const std::string which = server.Server.empty() ? "archivi locali" : "archivi del server " + server.Server;
            return Unhealthy(which + " non interrogati da " + std::to_string(WholeSeconds(late)) + " s");
        }
    }
    return {};
}

}  // namespace sarvonite
