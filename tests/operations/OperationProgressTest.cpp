/*
 * Checks OperationProgress as a model whose setters announce changes through fieldChanged and
 * whose rate, remaining time and texts are worked out from its counters and a time the caller
 * passes in. The tests use offsets from one fixed start instead of the real clock, so nothing
 * waits and results are exact. The larger tests are tables: each row sets counters or makes one
 * change, and the row's name or input is printed when it fails.
 */
#include "operations/OperationProgress.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace tolvane::operations {
namespace {

using Field = OperationProgress::Field;
using Clock = OperationProgress::Clock;
using namespace std::chrono_literals;

// Fixed, so that start + 4s is exactly four seconds of elapsed time and rates can be compared for
// equality.
const Clock::time_point start = Clock::time_point(std::chrono::seconds(1'700'000'000));

// Only the file count varies between tests. The other figures are 1000 bytes in total, a
// concurrency of 4 and room for 100 log entries, which StartsEmpty reads back.
OperationProgress makeProgress(std::int64_t total = 10) {
    return OperationProgress(ActiveOperation::Kind::compress, total, 1000, 4, 100, start);
}

// Counts how often one field is announced while change() runs. Sender and receiver are the same
// object, so on its own thread the slot runs inside the setter and the count is complete when
// change() returns. Notifications from earlier setup are not counted, because the connection is
// made here.
int notificationsOf(OperationProgress& progress, Field field, const std::function<void()>& change) {
    int count = 0;
    QObject::connect(&progress, &OperationProgress::fieldChanged, &progress, [&](Field changed) {
        if (changed == field) {
            ++count;
        }
    });
    change();
    // The slot writes to the local count by reference, so it must be gone before this function
    // returns; a later change would otherwise write to a dead variable. The null slot removes
    // every fieldChanged connection that has progress as its receiver.
    QObject::disconnect(&progress, &OperationProgress::fieldChanged, &progress, nullptr);
    return count;
}

TEST(OperationProgress, StartsEmpty) {
    OperationProgress progress = makeProgress();
    EXPECT_EQ(progress.kind(), ActiveOperation::Kind::compress);
    EXPECT_EQ(progress.total(), 10);
    EXPECT_EQ(progress.totalBytes(), 1000);
    EXPECT_EQ(progress.concurrency(), 4);
    EXPECT_EQ(progress.startedAt(), start);
    EXPECT_EQ(progress.current(), 0);
    EXPECT_TRUE(progress.currentFileName().empty());
    EXPECT_EQ(progress.pendingLogBuffer().capacity(), 100);
    EXPECT_FALSE(progress.completedAt());
    EXPECT_FALSE(progress.task());
    EXPECT_FALSE(progress.wasCancelled());
    // Two objects built from the same arguments still get different ids.
    EXPECT_NE(progress.id(), makeProgress().id());
}

TEST(OperationProgress, SettersNotifyOnlyOnChange) {
    OperationProgress progress = makeProgress();
    const OperationProgress::Failure failure{"F1", "a.txt", "見つかりません"};
    // These values are the baseline for the "same" and "equal" rows below, which set them a second
    // time and expect silence.
    progress.setFailures({failure});
    progress.setCurrentFileName("a.txt");
    progress.setCurrent(3);
    progress.setIncompressibleRowIDs({"r1"});
    progress.setPendingIncompressibleEntries({{"/a", 1}});
    progress.setCompletedAt(start);
    std::stop_source task;
    // Copies of a stop_source share one stop state and compare equal, while a newly made one has
    // its own state. That is what separates "same task" from "other task" below.
    progress.setTask(task);

    struct Case {
        const char* name;
        Field field;
        std::function<void()> change;
        int expected;
    };
    // The rows run in order on one object and build on each other: "same name" must come before
    // "new name" replaces a.txt, and "same date" before "no date" clears it. A new row has to fit
    // the state left by the rows above it. Peak memory is not set in the baseline, so "same
    // memory" also shows that it starts at 0. The two history rows expect a notification without
    // any comparison of contents.
    const Case cases[] = {
        {"same name", Field::currentFileName, [&] { progress.setCurrentFileName("a.txt"); }, 0},
        {"new name", Field::currentFileName, [&] { progress.setCurrentFileName("b.txt"); }, 1},
        {"same count", Field::current, [&] { progress.setCurrent(3); }, 0},
        {"new count", Field::current, [&] { progress.setCurrent(4); }, 1},
        {"equal failure list", Field::failures, [&] { progress.setFailures({failure}); }, 0},
        {"other failure list", Field::failures, [&] { progress.setFailures({}); }, 1},
        {"same set", Field::incompressibleRowIDs, [&] { progress.setIncompressibleRowIDs({"r1"}); }, 0},
        {"known id", Field::incompressibleRowIDs, [&] { progress.insertIncompressibleRowID("r1"); }, 0},
        {"new id", Field::incompressibleRowIDs, [&] { progress.insertIncompressibleRowID("r2"); }, 1},
        {"equal entries", Field::pendingIncompressibleEntries,
         [&] {
             progress.setPendingIncompressibleEntries({{"/a", 1}});
         },
         0},
        {"same memory", Field::peakMemoryBytes, [&] { progress.setPeakMemoryBytes(0); }, 0},
        {"same date", Field::completedAt, [&] { progress.setCompletedAt(start); }, 0},
        {"no date", Field::completedAt, [&] { progress.setCompletedAt(std::nullopt); }, 1},
        {"same task", Field::task, [&] { progress.setTask(task); }, 0},
        {"other task", Field::task, [&] { progress.setTask(std::stop_source()); }, 1},
        {"history always", Field::pendingLogBuffer, [&] { progress.appendPendingLog({}); }, 1},
        {"clearing history", Field::pendingLogBuffer, [&] { progress.clearPendingLogs(); }, 1},
    };
    for (const Case& c : cases) {
        // Just the row's own field is counted, so a setter that also announced another field would
        // still pass here.
        EXPECT_EQ(notificationsOf(progress, c.field, c.change), c.expected) << c.name;
    }
}

TEST(OperationProgress, CancellingTwiceNotifiesOnceAndStopsTheTask) {
    OperationProgress progress = makeProgress();
    // Before a task is set only the flag changes.
    EXPECT_EQ(notificationsOf(progress, Field::wasCancelled, [&] { progress.cancel(); }), 1);
    EXPECT_TRUE(progress.wasCancelled());

    // A second object is needed because the first one is already cancelled.
    OperationProgress running = makeProgress();
    std::stop_source task;
    running.setTask(task);
    // Created after setTask, so the task's own notification is left out. The spy counts all
    // fields, so a count of 1 means that the first cancel announces a single change and the second
    // none.
    QSignalSpy spy(&running, &OperationProgress::fieldChanged);
    running.cancel();
    running.cancel();
    EXPECT_EQ(spy.count(), 1);
    // The local task shares its stop state with the one handed over, so the request made through
    // cancel() is visible here.
    EXPECT_TRUE(task.stop_requested());
    // Cancelling only asks the run to stop; it does not mark the run as complete.
    EXPECT_FALSE(running.completedAt());
}

TEST(OperationProgress, RateNeedsHalfASecondAndRealWork) {
    struct Case {
        const char* name;
        std::chrono::milliseconds elapsed;
        std::int64_t processed;
        std::int64_t skipped;
        std::optional<double> rate;
    };
    // The rate is processed minus skipped bytes over elapsed seconds: (3000 - 1000) / 2 = 1000.
    // There is no rate while that difference is zero or the elapsed time is under half a second,
    // which covers a negative time too.
    const Case cases[] = {
        {"under half a second", 400ms, 1000, 0, std::nullopt}, {"only skipped bytes", 2s, 1000, 1000, std::nullopt},
        {"nothing processed", 2s, 0, 0, std::nullopt},         {"two seconds", 2s, 3000, 1000, 1000.0},
        {"clock set back", -5s, 3000, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        OperationProgress progress = makeProgress();
        progress.setBytesProcessedSoFar(c.processed);
        progress.setSkippedBytes(c.skipped);
        EXPECT_EQ(progress.bytesPerSecond(start + c.elapsed), c.rate) << c.name;
    }
}

TEST(OperationProgress, RemainingTimeAndItsText) {
    struct Case {
        const char* name;
        std::int64_t total;
        std::int64_t current;
        std::int64_t skipped;
        std::chrono::milliseconds elapsed;
        bool finished;
        std::optional<double> remaining;
        const char* text;
    };
    // Time per file really handled, multiplied by the files left: elapsed / (current - skipped) *
    // (total - current). With 2 of 4 done, one of them skipped, after 10 s, that is 10 / 1 * 2 =
    // 20 s. No estimate exists when nothing but skips has been done or when no file is left. The
    // text drops fractions, so 75.4 s reads 1:15.
    const Case cases[] = {
        {"only skips so far", 10, 3, 3, 10s, false, std::nullopt, "計測中…"},
        {"every file done, not yet complete", 10, 10, 0, 10s, false, std::nullopt, "計測中…"},
        {"complete", 10, 10, 0, 10s, true, std::nullopt, "—"},
        {"0.8 s left", 2, 1, 0, 800ms, false, 0.8, "完了間近"},
        {"75.4 s left", 2, 1, 0, 75400ms, false, 75.4, "約 1:15"},
        {"4000 s left", 2, 1, 0, 4000s, false, 4000.0, "約 1:06:40"},
        {"skips count as not done", 4, 2, 1, 10s, false, 20.0, "約 0:20"},
        {"clock set back", 4, 2, 0, -10s, false, std::nullopt, "計測中…"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OperationProgress progress = makeProgress(c.total);
        progress.setCurrent(c.current);
        progress.setSkippedCount(c.skipped);
        const Clock::time_point now = start + c.elapsed;
        // Both rows with all ten files done lack an estimate; the completion time alone turns the
        // text from "measuring" into a dash.
        if (c.finished) {
            progress.setCompletedAt(now);
        }
        const std::optional<double> remaining = progress.estimatedRemaining(now);
        // An assertion, because the comparison below dereferences the expected value as well.
        ASSERT_EQ(remaining.has_value(), c.remaining.has_value());
        if (remaining) {
            EXPECT_NEAR(*remaining, *c.remaining, 1e-9);
        }
        EXPECT_EQ(progress.etaText(now).toStdString(), c.text);
    }
}

TEST(OperationProgress, FormatsDurations) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Seconds are cut, not rounded, so 3599.99 stays 59:59 and does not become an hour. The hour
    // part appears from 3600 and does not wrap at a day: 360000 s is 100 hours. Negative and NaN
    // input read as zero.
    const Case cases[] = {
        {0, "0:00"},           {59.9, "0:59"},    {754, "12:34"},
        {3599.99, "59:59"},    {3600, "1:00:00"}, {3725, "1:02:05"},
        {360000, "100:00:00"}, {-3, "0:00"},      {std::numeric_limits<double>::quiet_NaN(), "0:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OperationProgress::formatDuration(c.seconds).toStdString(), c.text) << c.seconds;
    }
}

TEST(OperationProgress, FiguresFreezeOnceComplete) {
    OperationProgress progress = makeProgress(4);
    progress.setCurrent(2);
    progress.setBytesProcessedSoFar(4000);
    progress.setCompletedAt(start + 4s);
    // The completion time at 4 s replaces the later time passed in, so the rate stays 4000 / 4 =
    // 1000. No remaining time is given although only 2 of the 4 files were counted.
    EXPECT_EQ(progress.elapsedSeconds(start + 100s), 4.0);
    EXPECT_EQ(progress.bytesPerSecond(start + 100s), 1000.0);
    EXPECT_EQ(progress.estimatedRemaining(start + 100s), std::nullopt);
    // A clock set back below the start shows no negative time.
    OperationProgress setBack = makeProgress();
    EXPECT_EQ(setBack.elapsedSeconds(start - 30s), 0.0);
}

}  // namespace
}  // namespace tolvane::operations
