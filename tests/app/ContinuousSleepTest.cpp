/*
 * Checks that sleepUntil returns true once its deadline is reached, even one already past, and
 * false when a stop request ends the wait.
 */
#include "app/ContinuousSleep.h"

#include <gtest/gtest.h>

#include <thread>

using namespace tolvane::app;
using tolvane::support::ContinuousClock;
using namespace std::chrono_literals;

TEST(ContinuousSleep, WakesAtTheDeadlineOrOnStop) {
    const auto start = ContinuousClock::now();
    EXPECT_TRUE(sleepUntil(start + 50ms, {}));
    EXPECT_GE(ContinuousClock::now() - start, 50ms);
    EXPECT_TRUE(sleepUntil(start - 1s, {}));

    std::stop_source source;
    std::jthread stopper([&] {
        std::this_thread::sleep_for(30ms);
        source.request_stop();
    });
    const auto before = ContinuousClock::now();
    // The 24-hour deadline means that only the stop request can end this wait in time.
    EXPECT_FALSE(sleepUntil(before + 24h, source.get_token()));
    EXPECT_LT(ContinuousClock::now() - before, 10s);
}
