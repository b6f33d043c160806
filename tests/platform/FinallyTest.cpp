/*
 * Runs TryFinally through the four combinations of failing work and failing clean-up, and once
 * with work that returns nothing. A counter shows that the clean-up ran, and the exception's text
 * shows which failure came out.
 */
#include "platform/Finally.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace sarvonite {
namespace {

using ::testing::ThrowsMessage;

// The texts "work" and "finally" tell which of the two functions threw the exception that arrives.
struct Case {
    bool workFails;
    bool finallyFails;
    const char* raised;  // nullptr: nothing
};

TEST(TryFinally, RunsTheCleanUpOnceOnEveryPathAndTheFirstFailureWins) {
    const Case cases[] = {
        {false, false, nullptr},
        {false, true, "finally"},
        {true, false, "work"},
        {true, true, "work"},
    };
    for (const auto& c : cases) {
        int cleanUps = 0;
        auto run = [&] {
            return TryFinally(
                [&] {
                    if (c.workFails) throw std::runtime_error("work");
                    return 42;
                },
                [&] {
                    ++cleanUps;
                    if (c.finallyFails) throw std::runtime_error("finally");
                });
        };
        if (c.raised) {
            EXPECT_THAT(run, ThrowsMessage<std::runtime_error>(c.raised)) << c.workFails << c.finallyFails;
        } else {
            EXPECT_EQ(run(), 42);
        }
        // One call of run per case, so a count of 2 would mean a clean-up repeated after its own
        // failure.
        EXPECT_EQ(cleanUps, 1) << c.workFails << c.finallyFails;
    }
}

TEST(TryFinally, WorksWithoutAResult) {
    int steps = 0;
    TryFinally([&] { steps += 1; }, [&] { steps += 10; });
    // 11 is 1 + 10; a step run twice would give 12 or 21.
    EXPECT_EQ(steps, 11);
}

}  // namespace
}  // namespace sarvonite
