#include "publication/Roster.h"

#include <algorithm>

#include "platform/Text.h"
#include "publication/Say.h"

namespace sarvonite {

namespace {

bool LostConnection(const std::exception_ptr& AFailure) {
    try {
        std::rethrow_exception(AFailure);
    } catch (const EIBInterBaseError& e) {
        return e.ConnectionLost();
    } catch (...) {
        return false;
    }
}

}  // namespace

TRoster::TRoster(TUserDirectory& ADirectory, TClock& AClock) : FDirectory(ADirectory), FClock(AClock) {}

void TRoster::Connect(const TDBConnectionInfo& AInfo) {
    FInfo = AInfo;
    try {
        FDirectory.ConnettiDB(&FInfo);
        FReached = true;
    } catch (const std::exception& e) {
        // Tried again later, silently while the reason stays: the database's server may start
        // after the service.
        FLost = true;
        FFailure = Reason(e);
        throw;
    }
}

TRosterReading TRoster::ReadOnce() {
    if (FLost) FDirectory.ConnettiDB(&FInfo);
    FLost = false;
    TRosterReading reading;
    for (int32_t code : FDirectory.LoadUserCodes()) {
        try {
            FDirectory.SetCodiceUtente(code);
        } catch (const std::exception& e) {
            // A row that cannot be read concerns that user only.
            reading.unreadable[code] = Reason(e);
            continue;
        }
        if (AnsiUpperCase(FDirectory.GetParamSoftDes("SARVONITE")) != "ATTIVO") continue;
        std::string archivio = FDirectory.GetParamSoftDes("Archivio");
        // An enabled user without an archive names none: nothing to publish, nothing failed.
        if (archivio.empty()) continue;
        reading.users.push_back({FDirectory.CodiceUtente(), FDirectory.DittaUtente(), archivio});
    }
    return reading;
}

// A connection that the server's restart ended is no reason to wait: it is opened again, and
// only a second failure counts. A failure is kept as the one to say.
TRosterReading TRoster::Read() {
    try {
        TRosterReading reading;
        try {
            reading = ReadOnce();
        } catch (...) {
            FLost = true;
            if (!LostConnection(std::current_exception())) throw;
            reading = ReadOnce();
        }
        FReached = true;
        ++FReadings;
        FReadAt = FClock.Now();
        return reading;
    } catch (const std::exception& e) {
        FLost = true;
        FFailure = Reason(e);
        ++FFailures;
        throw;
    }
}

std::chrono::milliseconds TRoster::Retry() const { return std::min<std::chrono::milliseconds>(RetryInterval, FInterval); }

TClock::TTimePoint TRoster::NextReading() {
    // Counted from the first time it is asked: the worker's start.
    if (!FNext) FNext = FClock.Now() + (FFailure.empty() ? std::chrono::milliseconds(FInterval) : Retry());
    return *FNext;
}

std::optional<TRosterReading> TRoster::ReadWhenDue() {
    const auto due = NextReading();
    const auto now = FClock.Now();
    if (!FRequested.exchange(false) && now < due) return std::nullopt;
    const std::string said = FFailure;
    try {
        TRosterReading reading = Read();
        FNext = now + FInterval;
        if (!said.empty()) {
            FFailure.clear();
            Say("Utenti di nuovo aggiornati");
        }
        return reading;
    } catch (const std::exception&) {
        // The roster stays as it is.
        FNext = now + Retry();
        if (FFailure != said) SayFailure("Utenti non aggiornati: " + FFailure);
        return std::nullopt;
    }
}

}  // namespace sarvonite
