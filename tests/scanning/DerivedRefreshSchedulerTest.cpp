/*
 * Checks when a scheduler that spaces out refresh runs lets each one start. A request is queued
 * for the event loop; its run starts no sooner than the interval after the previous start and not
 * before the previous run has called done, and requests made meanwhile collapse into the newest.
 * Harness replaces clock and sleep, keeps wake-ups and run completions in one timer list, and
 * fires them in time order from advanceTo(). The last test uses the real clock and timer.
 */
#include "scanning/DerivedRefreshScheduler.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace tolvane::scanning {
namespace {

using namespace std::chrono_literals;
using Scheduler = DerivedRefreshScheduler;
using Ms = std::chrono::duration<double, std::milli>;

// A scheduler on a fake clock. Time moves only in advanceTo(); sleeps and
// runs that take time end when the clock passes their end.
class Harness {
public:
    explicit Harness(Ms runLength = 0ms) : m_runLength(runLength) {
        m_scheduler = std::make_unique<Scheduler>(
            300ms, [this] { return m_now; },
            [this](Scheduler::Duration d, std::function<void()> wake) {
                // Wake-ups live in the harness, not in the scheduler, so they still fire after a
                // test has reset the scheduler.
                m_timers.push_back({m_now + d, wake});
            });
    }

    void request() {
        m_scheduler->request([this](Scheduler::Done done) {
            m_starts.push_back(Ms(m_now - m_start).count());
            // A run of length 0 completes inside its own call; a longer one completes when its
            // timer falls due.
            if (m_runLength == 0ms) {
                done();
            } else {
                m_timers.push_back({m_now + std::chrono::duration_cast<Scheduler::Duration>(m_runLength), done});
            }
        });
    }

    // Lets queued calls run, then fires what falls due up to `ms`.
    void advanceTo(double ms) {
        const auto until = m_start + std::chrono::duration_cast<Scheduler::Duration>(Ms(ms));
        for (;;) {
            // Queued starts go first on each pass, because they may add timers that belong in the
            // search below.
            QCoreApplication::processEvents();
            // Of equal times the first added wins, so timers due together fire in the order they
            // were set.
            auto next = std::min_element(m_timers.begin(), m_timers.end(),
                                         [](const auto& a, const auto& b) { return a.first < b.first; });
            if (next == m_timers.end() || next->first > until) {
                break;
            }
            m_now = std::max(m_now, next->first);
            // Taken out before the call, since wake() may add to m_timers and invalidate the
            // iterator.
            auto wake = std::move(next->second);
            m_timers.erase(next);
            wake();
        }
        m_now = until;
        QCoreApplication::processEvents();
    }

    std::unique_ptr<Scheduler>& scheduler() { return m_scheduler; }
    [[nodiscard]] const std::vector<double>& starts() const { return m_starts; }

private:
    Scheduler::Instant m_start = Scheduler::Instant(1000s);
    Scheduler::Instant m_now = m_start;
    Ms m_runLength;
    std::vector<std::pair<Scheduler::Instant, std::function<void()>>> m_timers;
    std::vector<double> m_starts;
    // Declared last and so destroyed first, while the clock and timer list its callbacks use still
    // exist.
    std::unique_ptr<Scheduler> m_scheduler;
};

TEST(DerivedRefreshSchedulerTest, RequestTimesToRunStarts) {
    struct Case {
        const char* name;
        std::vector<double> requests;  // ms
        double runLength;              // ms
        std::vector<double> starts;    // ms
    };
    std::vector<double> burst{0};
    for (int i = 0; i < 100; ++i) {
        // 100 requests from 10000 to 10049.5 ms. The first starts at once and the other 99 share
        // one run.
        burst.push_back(10000 + i * 0.5);
    }
    // A waiting run starts at the later of previous start + 300 and previous end. With requests at
    // 0 and 100, a 200 ms run gives max(300, 200) = 300 and a 400 ms run gives max(300, 400) =
    // 400.
    const std::vector<Case> cases{
        {"first request runs at once", {0}, 0, {0}},
        {"a burst 10 s later: two runs", burst, 0, {0, 10000, 10300}},
        {"a burst with a long first run: the second right after it", burst, 500, {0, 10000, 10500}},
        {"0.1 s after a short run: waits for the rest of the interval", {0, 100}, 0, {0, 300}},
        {"during the last run: one more run", {0, 100}, 200, {0, 300}},
        {"during a long run: right after it", {0, 100, 150}, 400, {0, 400}},
        {"well apart: each at once", {0, 400, 1000}, 0, {0, 400, 1000}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        Harness harness(Ms(testCase.runLength));
        for (const double at : testCase.requests) {
            harness.advanceTo(at);
            // Taken up by the next advanceTo() before it moves the clock, so an immediate start is
            // recorded at exactly this time.
            harness.request();
        }
        // 5000 ms outlasts the interval and the longest run, 500 ms, so a surplus run would have
        // shown up by then.
        harness.advanceTo(testCase.requests.back() + 5000);
        EXPECT_EQ(harness.starts(), testCase.starts);
        EXPECT_FALSE(harness.scheduler()->isDraining());
        EXPECT_FALSE(harness.scheduler()->isPending());
    }
}

TEST(DerivedRefreshSchedulerTest, StartsOnlyOnceTheEventLoopTakesItUp) {
    Harness harness;
    harness.request();
    // Even with no interval to wait for, request() returns before the run is called, yet already
    // counts as draining.
    EXPECT_TRUE(harness.starts().empty());
    EXPECT_TRUE(harness.scheduler()->isDraining());
    harness.advanceTo(0);
    EXPECT_EQ(harness.starts(), std::vector<double>{0});
}

TEST(DerivedRefreshSchedulerTest, OnlyTheNewestRunIsCalled) {
    // The clock stands still and the sleep never wakes, so a run that had to wait would not start.
    Scheduler scheduler(
        300ms, [] { return Scheduler::Instant(1s); }, [](auto, auto) {});
    std::vector<char> ran;
    scheduler.request([&](Scheduler::Done done) {
        ran.push_back('a');
        done();
    });
    scheduler.request([&](Scheduler::Done done) {
        ran.push_back('b');
        done();
    });
    QCoreApplication::processEvents();
    EXPECT_EQ(ran, std::vector<char>{'b'});
}

TEST(DerivedRefreshSchedulerTest, RequestWithoutRunCallsTheInitialOne) {
    Scheduler scheduler(
        300ms, [] { return Scheduler::Instant(1s); }, [](auto, auto) {});
    scheduler.request();
    QCoreApplication::processEvents();
    // The initial run has to report completion too, or the scheduler would stay draining.
    EXPECT_FALSE(scheduler.isDraining());
    EXPECT_EQ(scheduler.lastStartedAt(), Scheduler::Instant(1s));
}

TEST(DerivedRefreshSchedulerTest, NothingRunsAfterTeardown) {
    // Destroyed while it waits for the interval.
    {
        Harness harness;
        harness.request();
        harness.advanceTo(100);
        harness.request();
        harness.advanceTo(150);
        // The second request waits for 300 ms. Its wake-up fires after the scheduler is gone and
        // must do nothing.
        harness.scheduler().reset();
        harness.advanceTo(5000);
        EXPECT_EQ(harness.starts(), std::vector<double>{0});
    }
    // Destroyed during a run whose completion comes later.
    {
        Harness harness(200ms);
        harness.request();
        harness.advanceTo(50);
        harness.request();
        // The first run's done is due at 200 ms and is then called without a scheduler behind it.
        harness.scheduler().reset();
        harness.advanceTo(5000);
        EXPECT_EQ(harness.starts(), std::vector<double>{0});
    }
}

TEST(DerivedRefreshSchedulerTest, DefaultTimerSpacesRunsAndStopsWithTheScheduler) {
    auto scheduler = std::make_unique<Scheduler>(30ms);
    std::vector<Scheduler::Instant> starts;
    const auto run = [&](Scheduler::Done done) {
        starts.push_back(Scheduler::Clock::now());
        done();
    };
    scheduler->request(run);
    QElapsedTimer waited;
    waited.start();
    while (starts.empty() && waited.elapsed() < 30000) {
        QCoreApplication::processEvents();
    }
    scheduler->request(run);
    while (starts.size() < 2 && waited.elapsed() < 30000) {
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(starts.size(), 2u);
    // Just a lower bound: a busy machine may delay a run, but none may come early.
    EXPECT_GE(starts[1] - starts[0], 30ms);

    scheduler->request(run);
    scheduler.reset();
    waited.restart();
    // 100 ms is more than three intervals, enough for a surviving timer to fire.
    while (waited.elapsed() < 100) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(starts.size(), 2u);
}

}  // namespace
}  // namespace tolvane::scanning
