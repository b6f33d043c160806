#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace sarvonite {

// A worker thread created suspended. Terminate only sets a request that the body polls.
// A thread terminated before it begins never runs its body.
class TThread {
public:
    TThread() = default;
    // Terminates and waits for a running thread. A derived class whose body uses its own
    // members must do the same in its own destructor, before they go.
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Raises EOSError when the system cannot create the thread.
    void Start();
    // Sets the request; a derived class may also wake its body's waits.
    virtual void Terminate() { FTerminated.store(true); }
    bool Terminated() const { return FTerminated.load(); }
    bool Started() const { return FStarted; }
    // Waits without limit for the end of a started thread.
    void WaitFor();
    // Waits at most ATimeout; true when the thread has ended (or was never started).
    bool WaitFor(std::chrono::milliseconds ATimeout);

    static void Sleep(std::chrono::milliseconds ADuration) { std::this_thread::sleep_for(ADuration); }

protected:
    virtual void Execute() = 0;

private:
    void Run();

    std::atomic<bool> FTerminated{false};
    bool FStarted = false;
    std::thread FThread;
    std::mutex FEndLock;
    std::condition_variable FEnd;
    bool FEnded = false;
};

}  // namespace sarvonite
