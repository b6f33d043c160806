/*
 * Drives TThread from creation through Start, Terminate and WaitFor to destruction, using a small
 * subclass whose body is a lambda. Execute counts a run before it calls the body, so a test can
 * tell a body that never began from one under way. Looping bodies poll Terminated, so they end
 * only once Terminate has been called.
 */
#include "platform/Thread.h"

#include <gtest/gtest.h>

#include <functional>

namespace sarvonite {
namespace {

class Worker : public TThread {
public:
    explicit Worker(std::function<void(Worker&)> ABody) : FBody(std::move(ABody)) {}
    // The thread must end here, while runs and FBody still exist: Execute uses both, and they are
    // destroyed before the base class destructor runs.
    ~Worker() override {
        Terminate();
        WaitFor();
    }
    std::atomic<int> runs{0};
    using TThread::Terminated;

protected:
    void Execute() override {
        ++runs;
        FBody(*this);
    }

private:
    std::function<void(Worker&)> FBody;
};

TEST(TThread, IsCreatedSuspendedAndRunsItsBodyOnceStarted) {
    Worker worker([](Worker&) {});
    EXPECT_FALSE(worker.Started());
    // Time for a thread that began without Start to show itself in the count.
    TThread::Sleep(std::chrono::milliseconds(20));
    EXPECT_EQ(worker.runs, 0);
    worker.Start();
    EXPECT_TRUE(worker.Started());
    worker.WaitFor();
    EXPECT_EQ(worker.runs, 1);
    EXPECT_FALSE(worker.Terminated());
}

TEST(TThread, TerminatedBeforeItBeginsItNeverRunsItsBody) {
    Worker worker([](Worker&) {});
    worker.Terminate();
    worker.Start();
    worker.WaitFor();
    EXPECT_EQ(worker.runs, 0);
}

TEST(TThread, DestroyingARunningThreadTerminatesAndWaits) {
    std::atomic<bool> began{false};
    std::atomic<bool> ended{false};
    {
        Worker worker([&](Worker& AThis) {
            began = true;
            while (!AThis.Terminated()) TThread::Sleep(std::chrono::milliseconds(5));
            ended = true;
        });
        worker.Start();
        while (!began) TThread::Sleep(std::chrono::milliseconds(1));
    }
    // Read after the scope has closed, so it holds only if the destructor waited for the loop to
    // finish.
    EXPECT_TRUE(ended);
}

TEST(TThread, ATimedWaitSaysWhetherTheThreadHasEnded) {
    Worker worker([](Worker& AThis) {
        while (!AThis.Terminated()) TThread::Sleep(std::chrono::milliseconds(1));
    });
    EXPECT_TRUE(worker.WaitFor(std::chrono::milliseconds(0)));  // never started
    worker.Start();
    // Once in its body: a thread terminated before it begins would never run it.
    while (worker.runs == 0) TThread::Sleep(std::chrono::milliseconds(1));
    EXPECT_FALSE(worker.WaitFor(std::chrono::milliseconds(20)));
    worker.Terminate();
    EXPECT_TRUE(worker.WaitFor(std::chrono::milliseconds(30000)));
    EXPECT_EQ(worker.runs, 1);
}

TEST(TThread, AThrowingBodyEndsTheThreadQuietly) {
    Worker worker([](Worker&) { throw std::runtime_error("boom"); });
    worker.Start();
    // The failure stays in the thread: the wait ends, and the process goes on.
    worker.WaitFor();
    EXPECT_EQ(worker.runs, 1);
}

TEST(TThread, ANeverStartedThreadIsDestroyedSafely) {
    auto worker = std::make_unique<Worker>([](Worker&) {});
    // The destructor calls Terminate again and then WaitFor, so both must return with no thread
    // ever started.
    worker->Terminate();
    worker.reset();
}

}  // namespace
}  // namespace sarvonite
