/*
 * Drives a background computation that works on a snapshot of rows and status entries and hands
 * its result to a callback on the thread owning the computation object. The tests start work and
 * then pump the Qt event loop by hand, since the result comes back as a queued call. They pin down
 * what happens to a result when a newer start, a cancel or the destructor overtakes it, that cache
 * writes during a run do not reach the worker, and that retired rows are freed.
 */
#include "scanning/DerivedComputation.h"

#include "scanning/FileStatusCache.h"
#include "scanning/ScanningTestValues.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

namespace tolvane::scanning {
namespace {

using namespace testvalues;

DerivedAggregates::Input inputWith(const std::string& name) {
    DerivedAggregates::Input input;
    // The name also becomes the display name of the single row, so a callback can tell which start
    // its result belongs to.
    input.topItems.push_back(TopItemRef{"registered-" + name, name, "file", name, "/nowhere/" + name, 0});
    return input;
}

// Lets queued calls run until `done` holds; the limit only ends a hung test.
void waitFor(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 30000) {
        QCoreApplication::processEvents();
    }
}

TEST(DerivedComputationTest, ResultArrivesOnTheGuiThreadAndOnlyTheNewestCounts) {
    DerivedComputation computation;
    std::vector<std::string> received;
    const auto record = [&](DerivedAggregates::Result result) {
        EXPECT_EQ(QThread::currentThread(), computation.thread());
        received.emplace_back(result.displayRows->front().displayName());
    };
    computation.start(inputWith("first"), record);
    // No events have run since the first start, so even a finished first worker has not delivered
    // yet. Its result must be dropped.
    computation.start(inputWith("second"), record);
    EXPECT_TRUE(computation.isRunning());
    waitFor([&] { return !computation.isRunning(); });
    // Give a stale result every chance to arrive.
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(received, std::vector<std::string>{"second"});
}

TEST(DerivedComputationTest, CancelledOrDestroyedComputationsDeliverNothing) {
    int received = 0;
    {
        DerivedComputation computation;
        computation.start(inputWith("x"), [&](DerivedAggregates::Result) { ++received; });
        computation.cancel();
        EXPECT_FALSE(computation.isRunning());
        // The object stays alive for these 100 ms, so a result that slipped past cancel() would
        // have time to arrive and be counted.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 100) {
            QCoreApplication::processEvents();
        }
    }
    {
        DerivedComputation computation;
        // No cancel() here: the destructor alone has to keep the callback from running. The
        // counter outlives the object, so a stray call would show.
        computation.start(inputWith("y"), [&](DerivedAggregates::Result) { ++received; });
    }
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(received, 0);
}

// The worker reads a snapshot while the GUI thread keeps writing; the
// writes go to the overlay and are folded once the worker let go.
TEST(DerivedComputationTest, CacheWritesWhileTheWorkerReadsItsSnapshot) {
    FileStatusCache cache;
    auto rows = std::make_shared<DisplayRows>();
    std::vector<FileStatusCache::Update> first;
    for (int i = 0; i < 20000; ++i) {
        rows->push_back(fileRow("F", "/data/f" + std::to_string(i), 5000));
        first.push_back({std::string(rows->back().id()), uncompressed(5000), FileStatusCache::nextStamp()});
    }
    cache.apply(std::move(first));
    DerivedAggregates::Input input;
    input.topItems.push_back(TopItemRef{"registered-F", "F", "folder", "F", "/data", 0});
    input.children.emplace("F", rows);
    // Taken before the writes below. Holding it in the input is what makes the cache keep later
    // writes apart.
    input.entries = cache.entries();

    DerivedComputation computation;
    std::optional<DerivedAggregates::Result> received;
    computation.start(std::move(input), [&](DerivedAggregates::Result result) { received = std::move(result); });
    for (int round = 0; round < 20; ++round) {
        std::vector<FileStatusCache::Update> batch;
        // Round 0 rewrites rows 0 to 999, round 19 rows 19000 to 19999, so each entry turns from
        // uncompressed to compressed once.
        for (int i = round * 1000; i < (round + 1) * 1000; ++i) {
            batch.push_back({std::string((*rows)[static_cast<std::size_t>(i)].id()), compressed(5000, 1000),
                             FileStatusCache::nextStamp()});
        }
        cache.apply(std::move(batch));
        QCoreApplication::processEvents();
    }
    waitFor([&] { return received.has_value(); });
    ASSERT_TRUE(received.has_value());
    // The worker saw the cache as it was when the computation started.
    EXPECT_EQ(received->folderAggregates.at("F").uncompressedCount, 20000);
    const auto now = cache.entries();
    EXPECT_EQ(now.entry((*rows)[19999].id()), compressed(5000, 1000));
    // The batches replaced existing keys, so the overlay must not count them a second time.
    EXPECT_EQ(cache.entryCount(), 20000u);
}

TEST(DerivedComputationTest, RetiredRowsAreReleasedByTheNextWorker) {
    DerivedComputation computation;
    auto rows = std::make_shared<const DisplayRows>(DisplayRows{fileRow("A", "/x/y")});
    const std::weak_ptr<const DisplayRows> watch = rows;
    computation.retire(std::move(rows));
    // The test's own pointer was moved away, so the computation now holds the last strong
    // reference.
    EXPECT_FALSE(watch.expired());
    bool done = false;
    computation.start(inputWith("z"), [&](DerivedAggregates::Result) { done = true; });
    waitFor([&] { return done; });
    // Nothing waits between the callback and this check, so the worker has to drop the rows before
    // its result is delivered.
    EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace tolvane::scanning
