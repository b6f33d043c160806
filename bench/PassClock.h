#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "BenchSupport.h"
#include "publication/DariziziRodorThread.h"

namespace sarvonite::bench {

// The worker's clock in a benchmark: its pauses lend the worker's thread to the benchmark. The
// worker waits for the clock after each pass, and waits there for the benchmark's next request: passes
// back to back, or a block of the benchmark's own, each timed on the worker's thread from its
// start to its end, so that no hand-over between threads falls inside a measure.
class PassClock : public TClock {
public:
    // The steady clock, moved on by each pause that a run of passes skips.
    TTimePoint Now() override;
    void WaitUntil(TWakeup& AWakeup, TTimePoint ADeadline) override;

    // From the benchmark's thread, each waits until the worker's thread has done it.
    // ACount passes back to back; gives their seconds.
    double Passes(int ACount);
    // ABlock on the worker's thread; gives its seconds, or raises what it raised.
    double Run(const std::function<void()>& ABlock);
    // The requests fail once AWorker has ended, instead of waiting for ever.
    void Watch(TThread& AWorker) { FWorker = &AWorker; }
    // Lets the worker run on without pauses, to its end: before it is terminated and waited for.
    void Release();

protected:
    // On the worker's thread, just inside the timed span of a run of passes.
    virtual void PassesBegin() {}
    virtual void PassesEnd() {}

private:
    struct Request {
        int passes = 0;
        const std::function<void()>* block = nullptr;
    };

    double Ask(const Request& ARequest);
    void Answer(double ASeconds, std::exception_ptr AFailure);
    // Waits for a request and does a block's at once; false once released.
    bool NextPasses();

    std::mutex FLock;
    std::condition_variable FChanged;
    Request FRequest;
    bool FAsked = false;
    bool FAnswered = false;
    bool FReleased = false;
    double FSeconds = 0;
    std::exception_ptr FFailure;
    TThread* FWorker = nullptr;
    // The worker's thread's alone: the run of passes under way.
    int FPassesLeft = 0;
    TTimePoint::duration FAhead{};
    bool FTiming = false;
    TTimePoint FStart{};
};

// The service's worker over a roster, in this process, on its thread, with a PassClock: its
// first pass runs when it starts, then it waits for the benchmark's requests.
class ClockedWorker {
public:
    // AArchives: how it opens the archives, the real opener when null; AClock: a clock of the
    // caller's, which must outlive it, else one of its own.
    explicit ClockedWorker(const Roster& ARoster, TArchiveOpener* AArchives = nullptr, PassClock* AClock = nullptr);
    ~ClockedWorker();
    ClockedWorker(const ClockedWorker&) = delete;
    ClockedWorker& operator=(const ClockedWorker&) = delete;

    double Passes(int ACount) { return FClock->Passes(ACount); }
    double Run(const std::function<void()>& ABlock) { return FClock->Run(ABlock); }
    // Where it shows itself.
    const TStatusBoard& Status() const { return FWorker->Status(); }

private:
    std::unique_ptr<PassClock> FOwnClock;
    PassClock* FClock;
    // Goes first.
    std::unique_ptr<TDariziziRodorThread> FWorker;
};

}  // namespace sarvonite::bench
