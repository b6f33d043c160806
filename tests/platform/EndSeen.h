#pragma once

#include <atomic>
#include <functional>
#include <future>
#include <thread>

namespace sarvonite::test {

// Counts the calls of a run's end callback and notes that one came, from a thread of its own.
struct EndSeen {
    std::atomic<int> calls{0};
    std::atomic<bool> onCaller{false};
    std::promise<void> first;
    std::function<void()> Callback() {
        const auto caller = std::this_thread::get_id();
        return [this, caller] {
            if (std::this_thread::get_id() == caller) onCaller = true;
            if (calls++ == 0) first.set_value();
        };
    }
};

}  // namespace sarvonite::test
