/*
 * Runs a ParallelInspection against a real FileStatusCache with fake inspections in place of the
 * disk. Worker threads inspect chunks of rows and hand over results in batches, which reach the
 * cache, the ScanActivity and the finish callback while the test thread processes events. The
 * tests therefore turn the event loop until the callback has run. They check the chunk and batch
 * sizes, the stamps that order competing results, the progress figures, and what is kept after a
 * stop or dropped after destruction.
 */
#include "scanning/ParallelInspection.h"

#include "compression/FileCompressionInspectionError.h"
#include "scanning/FileStatusCache.h"
#include "scanning/ScanningTestValues.h"
#include "support/Log.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>

namespace tolvane::scanning {
namespace {

using namespace testvalues;
using Clock = std::chrono::system_clock;
using compression::FileCompressionInspectionError;

// Each worker runs on a clock of its own that only the fake inspection
// moves, so flush timing does not depend on how the threads interleave.
thread_local Clock::duration t_elapsed{};

// Passed as the `now` option. It reads the calling thread's t_elapsed, so it must be called on the
// thread that ran the fake inspection to see the time that moved there.
Clock::time_point workerNow() {
    return Clock::time_point{} + t_elapsed;
}

// A fake inspection that takes `step` of its worker's clock per file and
// reports every file as an uncompressed 5000-byte file; "gone" files are
// missing.
FileInspection fakeInspection(Clock::duration step, std::atomic<int>* calls = nullptr) {
    return [step, calls](const std::filesystem::path& url) {
        // The clock and the counter move before the check for missing files, so a failing file
        // takes as long as a found one and counts as a call.
        t_elapsed += step;
        if (calls != nullptr) {
            // The workers share this counter, hence the atomic.
            ++*calls;
        }
        if (url.filename() == "gone") {
            throw FileCompressionInspectionError::fileNotFound(url);
        }
        return FileCompressionInfo{FileCompressionStatus::uncompressed(), 5000, 8192};
    };
}

InspectionOptions options(FileInspection inspect, InspectionOptions::WallClock now, int workers) {
    InspectionOptions result;
    result.inspect = std::move(inspect);
    result.now = std::move(now);
    result.workers = workers;
    return result;
}

// The folders follow the files and are there to be skipped: totals and cache entries must match
// `files` alone.
SharedDisplayRows filesAndFolders(std::size_t files, std::size_t folders = 0) {
    auto rows = std::make_shared<DisplayRows>();
    for (std::size_t index = 0; index < files; ++index) {
        rows->push_back(fileRow("ITEM", "/d/f" + std::to_string(index), 5000));
    }
    for (std::size_t index = 0; index < folders; ++index) {
        DisplayRow::Fields fields;
        fields.id = "child-ITEM-/d/sub" + std::to_string(index);
        fields.kind = DisplayRow::DisplayKind::folder;
        fields.url = "/d/sub" + std::to_string(index);
        rows->emplace_back(fields);
    }
    return rows;
}

// Results come in through this thread's event loop, so a plain blocking wait would never see them.
// After 30 seconds it gives up without reporting, so callers have to check their condition again
// afterwards.
void waitFor(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// One finished run: the sizes of the batches as the cache received them,
// the progress figures seen after each, and the summed figures.
struct Observed {
    std::vector<std::size_t> batches;
    std::vector<ScanActivity::Phase> phases;
    InspectionStats stats;
    std::size_t entries = 0;
};

// Runs one inspection to its end and collects what the cache and the activity announced on the
// way. A batch size is the growth of entryCount between two versionChanged signals, which works
// because the cache starts empty and the rows have distinct IDs.
Observed inspect(SharedDisplayRows rows, int workers, Clock::duration step) {
    FileStatusCache cache;
    ScanActivity activity;
    Observed observed;
    std::size_t before = 0;
    QObject::connect(&cache, &FileStatusCache::versionChanged, [&] {
        observed.batches.push_back(cache.entryCount() - before);
        before = cache.entryCount();
    });
    QObject::connect(&activity, &ScanActivity::phaseChanged, [&] { observed.phases.push_back(activity.phase()); });
    ParallelInspection inspection(cache, options(fakeInspection(step), workerNow, workers));
    bool finished = false;
    inspection.start(std::move(rows), nullptr, &activity, {}, [&](const InspectionStats& stats) {
        // The callback has to arrive on the thread the inspection object lives in; that is why it
        // may write to locals here without a lock.
        EXPECT_EQ(QThread::currentThread(), inspection.thread());
        observed.stats = stats;
        finished = true;
    });
    waitFor([&] { return finished; });
    EXPECT_TRUE(finished);
    observed.entries = cache.entryCount();
    // Workers finish in no fixed order, so the sizes are sorted to be comparable. The phases keep
    // their order of arrival.
    std::sort(observed.batches.begin(), observed.batches.end());
    return observed;
}

TEST(ParallelInspectionTest, WorkersFollowTheProcessors) {
    // The worker count follows the processors but stays within 2 and 8: 1 gives 2, 5 gives 5, 16
    // gives 8.
    for (const auto& [processors, workers] :
         std::vector<std::pair<int, int>>{{1, 2}, {2, 2}, {5, 5}, {8, 8}, {16, 8}}) {
        EXPECT_EQ(inspectionWorkerCount(processors), workers) << processors;
    }
    EXPECT_GE(activeProcessorCount(), 1);
}

TEST(ParallelInspectionTest, RowsAreCutIntoContiguousChunks) {
    using Chunks = std::vector<std::pair<std::size_t, std::size_t>>;
    // Each pair is a start and a length. The length is rows divided by workers, rounded up: 9 rows
    // for 8 workers give 2 a chunk, hence five chunks with 1 row in the last, and three workers
    // get none. No rows give no chunk at all.
    EXPECT_EQ(inspectionChunks(1, 8), (Chunks{{0, 1}}));
    EXPECT_EQ(inspectionChunks(9, 8), (Chunks{{0, 2}, {2, 2}, {4, 2}, {6, 2}, {8, 1}}));
    EXPECT_EQ(inspectionChunks(3000, 2), (Chunks{{0, 1500}, {1500, 1500}}));
    const Chunks large = inspectionChunks(5000, 8);
    ASSERT_EQ(large.size(), 8U);
    EXPECT_TRUE(std::all_of(large.begin(), large.end(), [](const auto& chunk) { return chunk.second == 625; }));
    EXPECT_TRUE(inspectionChunks(0, 8).empty());
}

TEST(ParallelInspectionTest, BatchesFollowTheCountAndTheInterval) {
    using std::chrono::microseconds;
    struct Case {
        std::size_t files;
        int workers;
        Clock::duration step;
        std::vector<std::size_t> batches;
    };
    // A batch goes out early only when a worker has at least 1000 results pending and 0.25 s have
    // passed on its clock. At 200 microseconds a file, 1000 results are there after 0.2 s, and
    // 1250 files make 0.25 s; so each of the two workers sends 1250 and keeps 250 for the end. The
    // expected sizes are listed in ascending order because inspect() sorts them.
    const Case cases[] = {
        {1, 8, microseconds(100), {1}},
        {9, 8, microseconds(100), {1, 2, 2, 2, 2}},
        // 625 a worker: never 1000 pending, one hand-over each at the end.
        {5000, 8, microseconds(1000), std::vector<std::size_t>(8, 625)},
        // 1000 pending after 0.1 s: too soon; nothing until the end.
        {3000, 2, microseconds(100), {1500, 1500}},
        // 1000 pending after 1 s: handed over at once, the rest at the end.
        {3000, 2, microseconds(1000), {500, 500, 1000, 1000}},
        // 1000 pending after 0.2 s: the interval is reached at row 1250.
        {3000, 2, microseconds(200), {250, 250, 1250, 1250}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.files << " files, " << c.workers << " workers");
        const Observed observed = inspect(filesAndFolders(c.files, 2), c.workers, c.step);
        EXPECT_EQ(observed.batches, c.batches);
        EXPECT_EQ(observed.entries, c.files);
        const auto total = static_cast<std::int64_t>(c.files);
        ASSERT_FALSE(observed.phases.empty());
        EXPECT_EQ(observed.phases.front(), ScanActivity::Phase::inspecting(0, total));
        EXPECT_EQ(observed.phases.back(), ScanActivity::Phase::inspecting(total, total));
        // One phase announces the start at 0 and one follows each batch.
        EXPECT_EQ(observed.phases.size(), c.batches.size() + 1);
        EXPECT_EQ(observed.stats.errors, 0);
    }
}

TEST(ParallelInspectionTest, ResultsCarryStampsAndFailuresAreCounted) {
    FileStatusCache cache;
    auto rows = std::make_shared<DisplayRows>(
        DisplayRows{fileRow("ITEM", "/d/a", 1), fileRow("ITEM", "/d/gone", 1), fileRow("ITEM", "/d/b", 1)});
    // Taken before the run, so each row's result, the missing file included, must carry a later
    // stamp.
    const InspectionStamp before = FileStatusCache::nextStamp();
    ParallelInspection inspection(cache, options(fakeInspection({}), workerNow, 2));
    std::optional<InspectionStats> stats;
    inspection.start(rows, nullptr, nullptr, {}, [&](const InspectionStats& result) { stats = result; });
    waitFor([&] { return stats.has_value(); });
    ASSERT_TRUE(stats.has_value());
    EXPECT_EQ(stats->errors, 1);
    EXPECT_EQ(cache.entry("child-ITEM-/d/gone"), FileStatusEntry::notFound());
    EXPECT_EQ(cache.entry("child-ITEM-/d/a"), uncompressed(5000, 8192));
    for (const DisplayRow& row : *rows) {
        EXPECT_GT(cache.stamp(row.id()), before);
    }
}

TEST(ParallelInspectionTest, AResultHeldBackDoesNotUndoANewerOne) {
    FileStatusCache cache;
    // `started` tells the test that a worker is inside the inspection, and `release` holds it
    // there. The run must have a single file: a second call would count `started` down below zero,
    // which a latch does not allow.
    std::latch started(1);
    std::latch release(1);
    auto blocking = [&](const std::filesystem::path&) {
        started.count_down();
        release.wait();
        return FileCompressionInfo{FileCompressionStatus::uncompressed(), 5000, 8192};
    };
    ParallelInspection inspection(cache, options(blocking, workerNow, 2));
    bool finished = false;
    inspection.start(std::make_shared<DisplayRows>(DisplayRows{fileRow("ITEM", "/d/a", 1)}), nullptr, nullptr, {},
                     [&](const InspectionStats&) { finished = true; });
    // The order matters here. The worker must already be inspecting when the newer stamp is drawn,
    // and may go on only after the store. The held result loses only if its stamp was drawn before
    // the inspection; one drawn at hand-over would be the later of the two and overwrite the
    // compressed entry.
    started.wait();
    // A re-inspection after a run lands while the scan still holds its result.
    cache.store("child-ITEM-/d/a", compressed(5000, 512), FileStatusCache::nextStamp());
    release.count_down();
    waitFor([&] { return finished; });
    EXPECT_EQ(cache.entry("child-ITEM-/d/a"), compressed(5000, 512));
}

TEST(ParallelInspectionTest, AStopKeepsEveryFinishedResultAndLogsTheFullTotal) {
    // Log entries outlive a single test, so a matching line from an earlier run would otherwise
    // satisfy the check below.
    support::clearLogEntries();
    FileStatusCache cache;
    std::stop_source stop;
    std::atomic<int> calls = 0;
    const FileInspection counting = fakeInspection(std::chrono::microseconds(1000), &calls);
    auto stopping = [&](const std::filesystem::path& url) {
        // The call that requests the stop still inspects its own file, so at least 1201 files
        // finish. The exact number depends on how the two workers interleave.
        if (calls.load() >= 1200) {
            stop.request_stop();
        }
        return counting(url);
    };
    ScanActivity activity;
    ParallelInspection inspection(cache, options(stopping, workerNow, 2));
    bool finished = false;
    inspection.start(filesAndFolders(3000), nullptr, &activity, stop.get_token(),
                     [&](const InspectionStats&) { finished = true; });
    waitFor([&] { return finished; });
    ASSERT_TRUE(finished);
    EXPECT_LT(calls.load(), 3000);
    // Compared with the calls made, as the number varies: a result already obtained when the stop
    // comes must still be stored and counted as progress. The logged total stays at the 3000 files
    // asked for.
    EXPECT_EQ(cache.entryCount(), static_cast<std::size_t>(calls.load()));
    EXPECT_EQ(activity.phase(), ScanActivity::Phase::inspecting(calls.load(), 3000));
    const auto entries = support::logEntries();
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const support::LogEntry& entry) {
        return entry.message.starts_with("inspectChildren done: total=3000 elapsed=");
    }));
}

TEST(ParallelInspectionTest, ProgressIsClampedToTheTotal) {
    FileStatusCache cache;
    ScanActivity activity;
    ParallelInspection inspection(cache, options(fakeInspection({}), workerNow, 8));
    bool finished = false;
    inspection.start(filesAndFolders(16), nullptr, &activity, {}, [&](const InspectionStats&) { finished = true; });
    // No events have been processed since start, so the 16 results have yet to be applied. Added
    // to this 10 they would make 26, and the phase must end at 16 of 16.
    activity.setPhase(ScanActivity::Phase::inspecting(10, 16));
    waitFor([&] { return finished; });
    EXPECT_EQ(activity.phase(), ScanActivity::Phase::inspecting(16, 16));
}

TEST(ParallelInspectionTest, WithoutFilesNothingHappens) {
    support::clearLogEntries();
    FileStatusCache cache;
    ScanActivity activity;
    // A phase that an inspection would not set by itself, so the check below shows that a run with
    // folders alone leaves the activity untouched. The finish callback is still expected.
    activity.setPhase(ScanActivity::Phase::enumerating(7));
    ParallelInspection inspection(cache, options(fakeInspection({}), workerNow, 8));
    bool finished = false;
    inspection.start(filesAndFolders(0, 3), nullptr, &activity, {}, [&](const InspectionStats&) { finished = true; });
    waitFor([&] { return finished; });
    EXPECT_TRUE(finished);
    EXPECT_EQ(activity.phase(), ScanActivity::Phase::enumerating(7));
    EXPECT_EQ(cache.version(), 0);
    const auto entries = support::logEntries();
    EXPECT_TRUE(std::none_of(entries.begin(), entries.end(), [](const support::LogEntry& entry) {
        return entry.message.starts_with("inspectChildren");
    }));
}

TEST(ParallelInspectionTest, DestroyingARunStopsItAndNothingArrivesAfterwards) {
    FileStatusCache cache;
    int finished = 0;
    {
        auto slow = [](const std::filesystem::path&) {
            QThread::usleep(200);
            return FileCompressionInfo{FileCompressionStatus::uncompressed(), 5000, 8192};
        };
        ParallelInspection inspection(cache, options(slow, {}, 4));
        // 100000 files at 200 microseconds each take four workers at least 5 seconds, so the run
        // is far from done when the scope ends after about 50 ms.
        inspection.start(filesAndFolders(100000), nullptr, nullptr, {}, [&](const InspectionStats&) { ++finished; });
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 50) {
            QCoreApplication::processEvents();
        }
    }
    // Read once the destructor has returned. The event rounds that follow would deliver anything
    // the workers had left queued, and neither the cache nor the callback may notice it.
    const std::int64_t version = cache.version();
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(cache.version(), version);
}

}  // namespace
}  // namespace tolvane::scanning
