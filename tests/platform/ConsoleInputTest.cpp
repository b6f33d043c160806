// The requests that reach the program from outside. The tests run with no keyboard (standard
// input is not a console under CTest), so only the requests end the wait.
#include "platform/ConsoleInput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace sarvonite {
namespace {

TEST(ConsoleInput, TheWaitGivesThePostedRequestsAndAStopAskedAgainIsSaidToHaveBegun) {
    if (ConsoleInput::Interactive()) GTEST_SKIP() << "standard input is a console";
    EXPECT_FALSE(ConsoleInput::Post(TConsoleEvent::Reload));
    EXPECT_EQ(ConsoleInput::Wait(), TConsoleEvent::Reload);
    // Posted from another thread while the wait is under way.
    std::thread poster([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ConsoleInput::Post(TConsoleEvent::Stop);
    });
    EXPECT_EQ(ConsoleInput::Wait(), TConsoleEvent::Stop);
    poster.join();
    EXPECT_TRUE(ConsoleInput::Post(TConsoleEvent::Stop));
    EXPECT_FALSE(ConsoleInput::Post(TConsoleEvent::Reload));
}

}  // namespace
}  // namespace sarvonite
