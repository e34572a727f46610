/*
 * Gives MemoryMonitor fixed status and meminfo text, reads the real figures of this process and
 * machine, and follows samples into an OperationProgress, first through applyMemorySample and then
 * through a running MemorySampler. The sampler tests have to pump the Qt event loop with
 * processUntil, because samples arrive as posted calls.
 */
#include "operations/MemoryMonitor.h"
#include "operations/MemorySampler.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <deque>

namespace tolvane::operations {
namespace {

using namespace std::chrono_literals;

TEST(MemoryMonitor, FootprintIsAnonymousPlusSwappedMemory) {
    struct Case {
        const char* name;
        const char* status;
        std::optional<std::uint64_t> footprint;
    };
    // The footprint is RssAnon plus VmSwap, in kB times 1024: 3000 + 200 gives 3200 * 1024, with
    // VmRSS and RssFile left out. One readable field is enough; with neither there is no value,
    // which differs from a footprint of 0. A last line without a newline still counts.
    const Case cases[] = {
        {"both", "Name:\tbrisma\nVmRSS:\t  9000 kB\nRssAnon:\t  3000 kB\nRssFile:\t 6000 kB\nVmSwap:\t  200 kB\n",
         3200 * 1024},
        {"no swap line", "RssAnon:\t  3000 kB\n", 3000 * 1024},
        {"no anonymous line", "VmSwap:\t  10 kB\n", 10 * 1024},
        {"neither", "Name:\tbrisma\nVmRSS:\t  9000 kB\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"a longer name is another field", "RssAnonX:\t 5 kB\nRssAnon:\t 1 kB", 1024},
        {"no number", "RssAnon:\t kB\nVmSwap:\t 1 kB\n", 1024},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MemoryMonitor::footprintFromStatus(c.status), c.footprint) << c.name;
    }
}

TEST(MemoryMonitor, MeminfoFields) {
    const char* meminfo = "MemTotal:       16000000 kB\nMemFree:          100000 kB\nMemAvailable:    8000000 kB\n";
    // The products exceed 32 bits, hence the unsigned long long operands.
    EXPECT_EQ(MemoryMonitor::kilobyteField(meminfo, "MemAvailable"), 8000000ull * 1024);
    EXPECT_EQ(MemoryMonitor::kilobyteField(meminfo, "MemTotal"), 16000000ull * 1024);
    // A missing field gives no value, and a similar one such as MemFree is not taken in its place.
    EXPECT_EQ(MemoryMonitor::kilobyteField("MemFree: 1 kB\n", "MemAvailable"), std::nullopt);
}

TEST(MemoryMonitor, ReadsThisProcessAndMachine) {
    EXPECT_GT(MemoryMonitor::currentBytes(), 0u);
    EXPECT_GT(MemoryMonitor::systemAvailableBytes(), 0u);
    EXPECT_GE(MemoryMonitor::machineBytes(), MemoryMonitor::systemAvailableBytes());
}

TEST(MemoryMonitor, ThePeakNeverFalls) {
    OperationProgress progress(ActiveOperation::Kind::compress, 1, 0, 1, 10);
    struct Step {
        std::optional<std::uint64_t> footprint;
        std::uint64_t available;
        std::uint64_t current, peak;
    };
    // The third step falls to 300 while the peak stays at 800. A sample without a footprint shows
    // 0 as the current figure and leaves the peak alone; 900 then raises both.
    const Step steps[] = {
        {500, 9000, 500, 500},     {800, 8000, 800, 800}, {300, 7000, 300, 800},
        {std::nullopt, 0, 0, 800}, {900, 6000, 900, 900},
    };
    for (const Step& s : steps) {
        applyMemorySample(progress, s.footprint, s.available);
        EXPECT_EQ(progress.currentMemoryBytes(), s.current);
        EXPECT_EQ(progress.peakMemoryBytes(), s.peak);
        EXPECT_EQ(progress.systemAvailableMemoryBytes(), s.available);
    }
}

// Processes posted calls until `done` holds or a few seconds pass.
bool processUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    // Asked once more, so a condition met by the last pass still counts when the time is up.
    return done();
}

TEST(MemorySampler, SamplesAtOnceThenEachPeriodUntilTheRunIsComplete) {
    auto progress = OperationProgress::create(ActiveOperation::Kind::compress, 1, 0, 1, 10);
    std::atomic<int> reads{0};
    // Readings go 1000, 1100, 1200, so a figure of 1200 or more proves that at least three were
    // taken.
    MemoryReadings readings{[&]() -> std::optional<std::uint64_t> { return 1000 + 100 * reads++; },
                            [] { return std::uint64_t{42}; }};
    MemorySampler sampler(progress, readings, 20ms);
    ASSERT_TRUE(processUntil([&] { return progress->currentMemoryBytes() != 0; }));
    EXPECT_EQ(progress->currentMemoryBytes(), 1000u) << "the first sample comes without waiting a period";
    ASSERT_TRUE(processUntil([&] { return progress->currentMemoryBytes() >= 1200; }));
    EXPECT_EQ(progress->systemAvailableMemoryBytes(), 42u);

    progress->setCompletedAt(OperationProgress::Clock::now());
    ASSERT_TRUE(processUntil([&] { return sampler.isStopped(); }));
    const std::uint64_t last = progress->currentMemoryBytes();
    // Three periods long: a sampler still at work would post new figures in this time, and the
    // next line would deliver them.
    QThread::msleep(60);
    QCoreApplication::processEvents();
    EXPECT_EQ(progress->currentMemoryBytes(), last) << "a complete run keeps its figures";
}

TEST(MemorySampler, StoppingEndsTheLoopAtOnce) {
    auto progress = OperationProgress::create(ActiveOperation::Kind::compress, 1, 0, 1, 10);
    {
        // A period of a day: the destructor returning at all shows that it
        // did not wait the period out.
        MemorySampler sampler(progress, MemoryReadings::system(), 24h);
        // Waits for the first sample, so that the sampler is destroyed with the day-long period
        // still ahead of it.
        ASSERT_TRUE(processUntil([&] { return progress->currentMemoryBytes() > 0; }));
    }
    SUCCEED() << "the destructor does not wait out the period";
}

}  // namespace
}  // namespace tolvane::operations
