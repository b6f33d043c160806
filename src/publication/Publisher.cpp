/*
 * Runs the publisher tool for one row at a time and keeps a record of how the last run went.
 * Publish sets the row's details on the facade, starts the tool and blocks in Watch until the end
 * callback has fired, then turns the result or the exception into an outcome. A failed start is
 * remembered as the tool's failure, which ToolStartable clears once the tool can be started again.
 * The facade and the record are overwritten by each run, so runs must not overlap.
 */
#include "publication/Publisher.h"

#include <algorithm>
#include <memory>

#include "platform/Finally.h"
#include "platform/LogFile.h"
#include "publication/Say.h"

namespace sarvonite {

namespace {

std::string RunName(int32_t AUtente, int32_t AId) {
    return "Pubblicazione della riga " + std::to_string(AId) + " dell'utente " + std::to_string(AUtente);
}

}  // namespace

TPublisher::TPublisher(const std::string& AToolFolder, TProcessRunner& ARunner, TClock& AClock, TWakeup& AWakeup)
    : FExeFacade(AToolFolder, ARunner), FClock(AClock), FWakeup(AWakeup) {}

// Returns false only when the tool could not be started; a failed or timed-out run still returns
// true, with the difference kept in FLastRun.
bool TPublisher::Publish(int32_t AUtente, const std::string& ADitta, int32_t AId) {
    FExeFacade.SetUtente(AUtente);
    FExeFacade.SetDitta(ADitta);
    FExeFacade.SetTipoOperazione(TTipoOperazione::toPubblicaFoto);
    FExeFacade.SetId(AId);
    FPublishing = true;
    // Success stands unless a handler below or the time limit replaces it.
    FLastRun = TRunRecord{AUtente, AId, TRunOutcome::Success, 0, {}, {}};
    const auto start = FClock.Now();
    // The run's end comes from a thread of its own; the run is waited for before this returns.
    std::atomic<bool> ended{false};
    bool timedOut = false;
    TWakeup& wakeup = FWakeup;
    wakeup.Begin();
    try {
        TryFinally(
            [&] {
                auto run = FExeFacade.Start([&] {
                    // Set before the wakeup, so that Watch, once woken, finds the flag true and
                    // leaves its loop.
                    ended = true;
                    wakeup.Set();
                });
                timedOut = Watch(*run, ended, AUtente, AId);
                TDariziziRodorFacade::Finish(*run);
            },
            [&] {
                // This runs before the handlers below, so even a run that never started gets its
                // end time and duration, and Begin is always balanced.
                wakeup.End();
                FPublishing = false;
                FLastRun.EndedAt = FClock.Now();
                FLastRun.Duration = std::chrono::duration_cast<std::chrono::milliseconds>(FLastRun.EndedAt - start);
            });
    } catch (const EDariziziRodorStartError& e) {
        FLastRun.Outcome = TRunOutcome::NotStarted;
        ToolFailed(e.Reason().ErrorCode());
        return false;
    } catch (const EDariziziRodorException& e) {
        // A failed run leaves the row pending: it is handed out again.
        FLastRun.Outcome = TRunOutcome::Failure;
        FLastRun.ExitCode = e.ExitCode();
    } catch (...) {
        FLastRun.Outcome = TRunOutcome::Failure;
    }
    // Comes after the handlers because a run cut short may also raise from Finish; the time limit
    // then wins over Failure, while any exit code noted stays.
    if (timedOut) FLastRun.Outcome = TRunOutcome::TimedOut;
    return true;
}

bool TPublisher::Watch(TProcessRun& ARun, const std::atomic<bool>& AEnded, int32_t AUtente, int32_t AId) {
    const auto start = FClock.Now();
    const std::string since = LocalTimeStamp();
    auto nextWord = start + RunWordInterval;
    bool ending = false;
    bool killed = false;
    auto killAt = TClock::TTimePoint::max();
    // The wakeup is shared with other news, so a wake may come early; each turn therefore checks
    // the flag and the times again.
    while (!AEnded) {
        const auto now = FClock.Now();
        if (FRunLimit.count() > 0 && !ending && now >= start + FRunLimit) {
            // The tool and whatever it started: the row stays pending.
            ending = true;
            ARun.AskToEnd();
            // With a limit of 90 s and a wake at 91 s, the grace counts from 91 s, not from 90 s.
            killAt = now + EndGrace;
            SayFailure(RunName(AUtente, AId) + " interrotta dopo " +
                       std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - start).count()) +
                       " s: superato il Tempo Massimo Pubblicazione");
        }
        if (now >= killAt) {
            ARun.EndAll();
            killed = true;
            // Keeps EndAll from being repeated while the end is awaited.
            killAt = TClock::TTimePoint::max();
        }
        if (now >= nextWord) {
            SayFailure(RunName(AUtente, AId) + " in corso da " +
                       std::to_string(std::chrono::duration_cast<std::chrono::minutes>(now - start).count()) +
                       " minuti, dal " + since);
            nextWord += RunWordInterval;
        }
        auto deadline = std::min(nextWord, killAt);
        // Once ending, the limit lies in the past; including it would make each wait return at
        // once.
        if (FRunLimit.count() > 0 && !ending) deadline = std::min(deadline, start + FRunLimit);
        FClock.WaitUntil(FWakeup, deadline);
    }
    // What the tool left of a run that was being ended goes with it.
    if (ending && !killed) ARun.EndAll();
    return ending;
}

// Asked before each pass while the tool cannot be started, so that no command line is printed
// for a run that cannot happen.
bool TPublisher::ToolStartable() {
    try {
        FExeFacade.CheckStartable();
    } catch (const EOSError& e) {
        ToolFailed(e.ErrorCode());
        return false;
    }
    FToolFailing = false;
    Say("Strumento " + FExeFacade.FileName() + " di nuovo avviabile");
    return true;
}

std::string TPublisher::ToolFailure() const {
    return FToolFailing ? Reason(EOSError::FromCode(FToolError)) : std::string();
}

void TPublisher::ToolFailed(int AErrorCode) {
    // The same error code is said once; a different one is said anew.
    if (FToolFailing && AErrorCode == FToolError) return;
    FToolFailing = true;
    FToolError = AErrorCode;
    SayFailure("Strumento " + FExeFacade.FileName() + " non avviabile: " + Reason(EOSError::FromCode(AErrorCode)));
}

}  // namespace sarvonite
