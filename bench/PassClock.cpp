#include "PassClock.h"

#include <stdexcept>
#include <utility>

namespace sarvonite::bench {

namespace {

double SecondsSince(PassClock::TTimePoint AStart) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - AStart).count();
}

}  // namespace

void PassClock::Sleep(std::chrono::milliseconds) {
    // Inside a run of passes the next one follows at once.
    if (FPassesLeft > 0 && --FPassesLeft > 0) return;
    if (FTiming) {
        PassesEnd();
        const double seconds = SecondsSince(FStart);
        FTiming = false;
        Answer(seconds, nullptr);
    }
    if (!NextPasses()) return;
    FTiming = true;
    FStart = Now();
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
        if (!request.block) {
            FPassesLeft = request.passes;
            return true;
        }
        double seconds = 0;
        std::exception_ptr failure;
        try {
            const TTimePoint start = Now();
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
    FWorker = std::make_unique<TDariziziRodorThread>(ARoster.IniFile(), ARoster.Folder(),
                                                     TPublicationEnv{.Clock = FClock, .Archives = AArchives});
    FWorker->Initialize();
    FWorker->LoadUsers();
    if (FWorker->Users().size() != ARoster.Names().size()) throw std::runtime_error("roster incomplete");
    FClock->Watch(*FWorker);
    FWorker->Start();
}

ClockedWorker::~ClockedWorker() {
    FWorker->Terminate();
    FClock->Release();
    FWorker.reset();
}

}  // namespace sarvonite::bench
