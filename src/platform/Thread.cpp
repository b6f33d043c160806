/*
 * Runs Execute once on a thread of its own; Run then sets FEnded under FEndLock and signals FEnd,
 * which the timed WaitFor awaits before it joins.
 */
#include "platform/Thread.h"

#include <system_error>

#include "platform/Exception.h"

namespace sarvonite {

TThread::~TThread() {
    // The derived part is gone by now, so this calls TThread's own Terminate, not an override.
    Terminate();
    WaitFor();
}

void TThread::Start() {
    if (FStarted) return;
    try {
        FThread = std::thread(&TThread::Run, this);
    } catch (const std::system_error& e) {
        throw EOSError::FromCode(e.code().value(), "thread creation");
    }
    // Set only on success, so a failed Start can be tried again.
    FStarted = true;
}

void TThread::Run() {
    if (!Terminated()) {
        try {
            Execute();
        } catch (...) {
            // The body reports its own failures; nothing may escape a thread.
        }
    }
    std::lock_guard<std::mutex> guard(FEndLock);
    FEnded = true;
    FEnd.notify_all();
}

bool TThread::WaitFor(std::chrono::milliseconds ATimeout) {
    if (!FThread.joinable()) return true;
    std::unique_lock<std::mutex> lock(FEndLock);
    if (!FEnd.wait_for(lock, ATimeout, [&] { return FEnded; })) return false;
    lock.unlock();
    FThread.join();
    return true;
}

void TThread::WaitFor() {
    if (FThread.joinable()) FThread.join();
}

}  // namespace sarvonite
