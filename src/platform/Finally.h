#pragma once

#include <type_traits>
#include <utility>

namespace sarvonite {

// Runs AWork, then AFinally on every path, and gives AWork's result. The first failure wins:
// when AWork fails, a failure of AFinally is dropped and AWork's is raised; when AWork
// succeeds, a failure of AFinally is raised.
template <typename Work, typename Final>
auto TryFinally(Work&& AWork, Final&& AFinally) -> decltype(AWork()) {
    auto cleanUpAfterFailure = [&] {
        try {
            AFinally();
        } catch (...) {
            // The work's failure is the one to report.
        }
    };
    if constexpr (std::is_void_v<decltype(AWork())>) {
        try {
            AWork();
        } catch (...) {
            cleanUpAfterFailure();
            throw;
        }
        AFinally();
    } else {
        auto result = [&] {
            try {
                return AWork();
            } catch (...) {
                cleanUpAfterFailure();
                throw;
            }
        }();
        AFinally();
        return result;
    }
}

}  // namespace sarvonite
