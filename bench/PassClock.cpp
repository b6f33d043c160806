/*
 * Lets a measuring thread time a worker's passes without the pauses between them. The worker calls
 * into the clock whenever it would pause, and is held there until the other thread asks for a
 * number of passes or for a block to run. Request and answer cross between the two threads under
 * one lock, while the pass count and the time skipped are handled on the worker's side. A worker
 * set up over a roster starts with such a clock, and its teardown lets it go from the hold.
 */
#include "PassClock.h"

#include <fstream>
#include <stdexcept>
#include <utility>

namespace sarvonite::bench {

namespace {

double SecondsSince(PassClock::TTimePoint AStart) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - AStart).count();
}

}  // namespace

PassClock::TTimePoint PassClock::Now() { return std::chrono::steady_clock::now() + FAhead; }

void PassClock::WaitUntil(TWakeup& AWakeup, TTimePoint ADeadline) {
    // While a pass is under way on a poller's thread the worker waits for its news; the pause
    // comes once nothing is under way.
    {
        std::unique_lock<std::mutex> guard(AWakeup.Lock);
        // News that arrives here ends the wait early: it returns before the pass count is touched,
        // so that stretch isn't counted as a pass.
        if (AWakeup.Underway() > 0) AWakeup.Changed.wait(guard, [&] { return AWakeup.IsSet; });
        if (std::exchange(AWakeup.IsSet, false)) return;
    }
    // Inside a run of passes the next one follows at once: the worker finds the pause over.
    const TTimePoint now = Now();
    // The pause is skipped by moving the clock forward, so Now() has reached the deadline though
    // no time was slept.
    if (ADeadline > now) FAhead += ADeadline - now;
    // With 3 passes asked, the calls after the first and second leave 2 and 1 and return at once;
    // the one after the third leaves 0 and goes on to answer.
    if (FPassesLeft > 0 && --FPassesLeft > 0) return;
    if (FTiming) {
        PassesEnd();
        const double seconds = SecondsSince(FStart);
        FTiming = false;
        Answer(seconds, nullptr);
    }
    if (!NextPasses()) return;
    FTiming = true;
    FStart = std::chrono::steady_clock::now();
    PassesBegin();
}

bool PassClock::NextPasses() {
    for (;;) {
        Request request;
        {
            std::unique_lock<std::mutex> guard(FLock);
            FChanged.wait(guard, [this] { return FReleased || FAsked; });
            if (FReleased) return false;
            FAsked = false;
            request = FRequest;
        }
        // A block runs here on the worker's own thread, between passes and with the lock released;
        // its exception is carried to the asker.
        if (!request.block) {
            FPassesLeft = request.passes;
            return true;
        }
        double seconds = 0;
        std::exception_ptr failure;
        try {
            const TTimePoint start = std::chrono::steady_clock::now();
            (*request.block)();
            seconds = SecondsSince(start);
        } catch (...) {
            failure = std::current_exception();
        }
        Answer(seconds, failure);
    }
}

double PassClock::Passes(int ACount) {
    if (ACount < 1) throw std::invalid_argument("no passes asked for");
    return Ask({ACount, nullptr});
}

double PassClock::Run(const std::function<void()>& ABlock) { return Ask({0, &ABlock}); }

double PassClock::Ask(const Request& ARequest) {
    std::unique_lock<std::mutex> guard(FLock);
    FRequest = ARequest;
    FAsked = true;
    FAnswered = false;
    FChanged.notify_all();
    // Wakes each second to check the worker, since one that has ended would never answer.
    while (!FChanged.wait_for(guard, std::chrono::seconds(1), [this] { return FAnswered; })) {
        if (FWorker && FWorker->WaitFor(std::chrono::milliseconds(0))) throw std::runtime_error("the worker has ended");
    }
    if (FFailure) std::rethrow_exception(std::exchange(FFailure, nullptr));
    return FSeconds;
}

void PassClock::Answer(double ASeconds, std::exception_ptr AFailure) {
    std::lock_guard<std::mutex> guard(FLock);
    FSeconds = ASeconds;
    FFailure = AFailure;
    FAnswered = true;
    FChanged.notify_all();
}

void PassClock::Release() {
    std::lock_guard<std::mutex> guard(FLock);
    FReleased = true;
    FChanged.notify_all();
}

ClockedWorker::ClockedWorker(const Roster& ARoster, TArchiveOpener* AArchives, PassClock* AClock)
    : FOwnClock(AClock ? nullptr : std::make_unique<PassClock>()), FClock(AClock ? AClock : FOwnClock.get()) {
    // No reading of the roster falls among the passes measured.
    std::ofstream(ARoster.IniFile(), std::ios::app) << "Intervallo Ricarica Utenti=999999999\r\n";
    FWorker = std::make_unique<TDariziziRodorThread>(ARoster.IniFile(), ARoster.Folder(),
                                                     TPublicationEnv{.Clock = FClock, .Archives = AArchives});
    FWorker->Initialize();
    FWorker->LoadUsers();
    if (FWorker->Users().size() != ARoster.Names().size()) throw std::runtime_error("roster incomplete");
    FClock->Watch(*FWorker);
    FWorker->Start();
}

ClockedWorker::~ClockedWorker() {
    // Terminate comes before Release: a released clock no longer holds the worker, which would
    // otherwise go on making passes.
    FWorker->Terminate();
    FClock->Release();
    FWorker.reset();
}

}  // namespace sarvonite::bench
