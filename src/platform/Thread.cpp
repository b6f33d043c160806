#include "platform/Thread.h"

#include <system_error>

#include "platform/Exception.h"

namespace sarvonite {

TThread::~TThread() {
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
    FFinished.store(true);
}

void TThread::WaitFor() {
    if (FThread.joinable()) FThread.join();
}

}  // namespace sarvonite
