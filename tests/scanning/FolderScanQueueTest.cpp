/*
 * Drives FolderScanQueue with loads that the test ends by hand, and checks the folder order, the
 * progress numbers and how a pass ends when it is preempted, stopped, superseded or torn down.
 * QueueFixture joins a ScanState, a list of items and FakeLoads to a queue: a started load is
 * recorded, then finish or fail writes its result into the state and calls its `done`, after which
 * the queue moves on. The helpers process Qt events around these steps so that queued work gets
 * its turn. The last test uses the default folder loader instead.
 */
#include "scanning/FolderScanQueue.h"

#include "scanning/FileStatusCache.h"
#include "scanning/ScanningTestValues.h"
#include "support/Log.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvane::scanning {
namespace {

using namespace testvalues;

// Several rounds leave room for work that handled events post in turn. These calls do not wait for
// new events, so this alone cannot prove that another thread has finished.
void settle() {
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
    }
}

bool logged(const std::string& message) {
    const auto entries = support::logEntries();
    return std::any_of(entries.begin(), entries.end(),
                       [&](const support::LogEntry& entry) { return entry.message == message; });
}

// A loader the test drives: every started load waits until the test ends
// it the way a real load would have.
struct FakeLoads {
    struct Load {
        std::string id;
        std::int64_t index = 0;
        std::int64_t total = 0;
        std::stop_token stop;
        std::function<void(FolderLoad::Outcome)> done;
        bool ended = false;
    };
    ScanState& state;
    std::vector<std::shared_ptr<Load>> loads;

    FolderScanQueue::FolderLoader loader() {
        return [this](const FolderItem& item, ScanActivity* activity, std::stop_token stop,
                      std::function<void(FolderLoad::Outcome)> done) {
            // Copies the activity's numbers when the load starts, so tests can check them after
            // the activity is gone. The queue receives the same object as its handle, while
            // `loads` keeps it alive for the test.
            auto load = std::make_shared<Load>(
                Load{item.id, activity->folderIndex(), activity->folderTotal(), std::move(stop), std::move(done)});
            loads.push_back(load);
            return std::shared_ptr<void>(load);
        };
    }
    Load& current() { return *loads.back(); }
    // Ends the current load as a real one would: complete, or (when it was
    // stopped) cut short after publishing its rows.
    void finish(bool published = true) {
        settle();
        // The reference stays valid even if `done` starts the next load: `loads` may then
        // reallocate, but it holds pointers to the Load objects.
        Load& load = current();
        ASSERT_FALSE(load.ended);
        load.ended = true;
        FolderLoad::Outcome outcome = FolderLoad::Outcome::cancelled;
        if (published) {
            state.setFolderChildren(load.id, std::make_shared<const DisplayRows>());
            outcome = load.stop.stop_requested() ? FolderLoad::Outcome::cutShort : FolderLoad::Outcome::completed;
            state.setFolderCondition(load.id, outcome == FolderLoad::Outcome::completed
                                                  ? ScanState::FolderCondition::complete
                                                  : ScanState::FolderCondition::cutShort);
        }
        // Called last, so that the queue finds the rows and the folder's condition already in the
        // state.
        load.done(outcome);
        settle();
    }
    void fail() {
        settle();
        Load& load = current();
        load.ended = true;
        state.setFolderChildren(load.id, std::make_shared<const DisplayRows>());
        state.setFolderCondition(load.id, ScanState::FolderCondition::failed);
        load.done(FolderLoad::Outcome::failed);
        settle();
    }
    [[nodiscard]] std::vector<std::string> order() const {
        std::vector<std::string> ids;
        for (const auto& load : loads) {
            ids.push_back(load->id);
        }
        return ids;
    }
};

struct QueueFixture {
    ScanState state;
    std::vector<ScanItem> items;
    FakeLoads fake{state, {}};
    // Member order matters: `fake` refers to `state`, and the queue reaches `state`, `items` and
    // `fake` by reference or through `this`, so it is built after them and destroyed before them.
    // The items function returns a copy of the current list, which lets a test change `items` in
    // the middle of a pass.
    FolderScanQueue queue{state, [this] { return items; }, fake.loader()};
    int passesEnded = 0;
    int userStops = 0;

    explicit QueueFixture(std::vector<std::string> ids) {
        for (const std::string& id : ids) {
            items.push_back({FolderItem{id, "name " + id, {}, false}, true});
        }
        QObject::connect(&queue, &FolderScanQueue::passCancelledByUser, [this] { ++userStops; });
    }
    void start(std::stop_token stop = {}) {
        queue.loadAllFolderChildren(std::move(stop), [this] { ++passesEnded; });
        settle();
    }
};

TEST(FolderScanQueueTest, NothingPendingCreatesNoActivity) {
    support::clearLogEntries();
    QueueFixture f({});
    // An item whose second member is false gives the queue nothing to load, so the pass reports
    // its end without any activity appearing.
    f.items.push_back({FolderItem{"F", "file", {}, false}, false});
    f.start();
    EXPECT_EQ(f.passesEnded, 1);
    EXPECT_EQ(f.state.scanActivity(), nullptr);
    EXPECT_TRUE(logged("loadAllFolderChildren done (nothing to load)"));
}

TEST(FolderScanQueueTest, FoldersGoInItemOrderAfterThePriorityList) {
    for (const bool prioritised : {false, true}) {
        QueueFixture f({"A", "B", "C"});
        if (prioritised) {
            f.state.setScanPriority({"C"});
        }
        f.start();
        ASSERT_NE(f.state.scanActivity(), nullptr);
        EXPECT_TRUE(f.state.scanPriority().empty());
        f.fake.finish();
        f.fake.finish();
        f.fake.finish();
        EXPECT_EQ(f.fake.order(),
                  prioritised ? (std::vector<std::string>{"C", "A", "B"}) : (std::vector<std::string>{"A", "B", "C"}));
        for (std::size_t index = 0; index < 3; ++index) {
            // The index counts starts, not positions in `items`: with C prioritised, C gets 1, A
            // gets 2 and B gets 3.
            EXPECT_EQ(f.fake.loads[index]->index, static_cast<std::int64_t>(index + 1));
            EXPECT_EQ(f.fake.loads[index]->total, 3);
        }
        EXPECT_EQ(f.passesEnded, 1);
        EXPECT_EQ(f.state.scanActivity(), nullptr);
        EXPECT_TRUE(f.state.summarySavePending());
    }
}

TEST(FolderScanQueueTest, APreemptedFolderIsScannedAgainLater) {
    support::clearLogEntries();
    QueueFixture f({"A", "B", "C"});
    f.start();
    f.state.setScanPriority({"C"});
    f.state.scanActivity()->requestPreempt();
    EXPECT_TRUE(f.fake.current().stop.stop_requested());
    f.fake.finish();  // A published rows before it stopped
    // Names are private in the log.
    EXPECT_TRUE(logged("folder scan preempted: <private>"));
    // The rows that A had published are dropped again, so A does not pass for loaded and gets
    // another turn.
    EXPECT_FALSE(f.state.folderChildren().contains("A"));
    f.fake.finish();
    f.fake.finish();
    f.fake.finish();
    EXPECT_EQ(f.fake.order(), (std::vector<std::string>{"A", "C", "A", "B"}));
    EXPECT_EQ(f.fake.loads[1]->index, 2);
    // The interrupted start of A keeps its number and the repeat counts as one more: A is 1, C is
    // 2 of 4, A again is 3 and B is 4.
    EXPECT_EQ(f.fake.loads[1]->total, 4);
    EXPECT_EQ(f.fake.loads[2]->index, 3);
    EXPECT_EQ(f.fake.loads[3]->index, 4);
}

TEST(FolderScanQueueTest, AFolderRegisteredMidPassJoinsIt) {
    QueueFixture f({"A", "B"});
    f.start();
    // N is placed ahead of A. Once A ends, N precedes B in item order, so it runs next and the
    // total is 3 instead of the 2 folders the pass began with.
    f.items.insert(f.items.begin(), {FolderItem{"N", "new", {}, false}, true});
    f.fake.finish();
    EXPECT_EQ(f.fake.current().id, "N");
    EXPECT_EQ(f.fake.current().total, 3);
    f.fake.finish();
    f.fake.finish();
    EXPECT_EQ(f.fake.order(), (std::vector<std::string>{"A", "N", "B"}));
}

TEST(FolderScanQueueTest, AFailedFolderIsNotRetried) {
    QueueFixture f({"A"});
    f.start();
    f.fake.fail();
    EXPECT_EQ(f.passesEnded, 1);
    f.start();
    EXPECT_EQ(f.passesEnded, 2);
    // The second pass ends without starting a load although A does not count as loaded, so a
    // failure has to be told apart from a folder that is still to be scanned.
    EXPECT_EQ(f.fake.loads.size(), 1U);
    EXPECT_FALSE(f.state.isFolderLoaded("A"));
}

TEST(FolderScanQueueTest, AUserStopEndsThePassAndDropsThePriorities) {
    support::clearLogEntries();
    QueueFixture f({"A", "B"});
    f.start();
    f.state.setScanPriority({"B"});
    f.state.scanActivity()->cancel();
    EXPECT_TRUE(f.fake.current().stop.stop_requested());
    // Passing false writes no rows and no condition and reports `cancelled`, so A stays pending.
    // The pass ends even though B was still waiting with priority.
    f.fake.finish(false);  // stopped while listing
    EXPECT_EQ(f.passesEnded, 1);
    EXPECT_EQ(f.userStops, 1);
    EXPECT_TRUE(f.state.scanPriority().empty());
    EXPECT_FALSE(f.state.summarySavePending());
    EXPECT_TRUE(f.state.isFolderPending("A"));
    EXPECT_TRUE(logged("loadAllFolderChildren done<private>"));
}

TEST(FolderScanQueueTest, ARestartMidInspectionLoadsTheFolderAgain) {
    QueueFixture f({"A"});
    std::stop_source caller;
    f.start(caller.get_token());
    // A stop through the caller's token ends the pass but must not count as a user stop, so
    // `userStops` stays 0. Published rows alone do not make A loaded: its inspection was cut
    // short, so the next pass loads it again.
    caller.request_stop();  // the registered items changed
    f.fake.finish();        // rows published, inspection cut short
    EXPECT_EQ(f.passesEnded, 1);
    EXPECT_EQ(f.userStops, 0);
    EXPECT_TRUE(f.state.isFolderPending("A"));
    EXPECT_FALSE(f.state.isFolderLoaded("A"));
    f.start();
    f.fake.finish();
    EXPECT_TRUE(f.state.isFolderLoaded("A"));
    EXPECT_EQ(f.fake.order(), (std::vector<std::string>{"A", "A"}));
}

TEST(FolderScanQueueTest, ANewPassWaitsForTheRunningOneAndCanBeStopped) {
    QueueFixture f({"A", "B"});
    f.start();
    ScanActivity* first = f.state.scanActivity();
    f.state.setScanPriority({"B"});
    f.start();  // the refresh command during the pass
    EXPECT_TRUE(f.fake.current().stop.stop_requested());
    // The new pass is held back until A's `done` has been called, so the two passes do not load at
    // the same time.
    EXPECT_EQ(f.fake.loads.size(), 1U);
    f.fake.finish();  // A cut short
    EXPECT_EQ(f.passesEnded, 1);
    EXPECT_EQ(f.userStops, 0);
    ASSERT_NE(f.state.scanActivity(), nullptr);
    EXPECT_NE(f.state.scanActivity(), first);
    // The priority list survived the supersession: B goes first.
    EXPECT_EQ(f.fake.current().id, "B");
    EXPECT_EQ(f.fake.current().index, 1);
    f.state.scanActivity()->cancel();
    f.fake.finish(false);
    EXPECT_EQ(f.passesEnded, 2);
    EXPECT_EQ(f.state.scanActivity(), nullptr);
    EXPECT_TRUE(f.queue.isRunning() == false);
}

TEST(FolderScanQueueTest, ARealPassLoadsTheFoldersAndTearsDownMidScan) {
    // The default loader over a fake listing: tearing down mid-inspection
    // returns and nothing runs afterwards.
    ScanState state;
    FileStatusCache cache;
    FolderLoadOptions options;
    options.resolve = [](const models::BookmarkData&) { return std::filesystem::path("/virtual"); };
    options.search = [](const registration::SearchCriteria&, std::stop_token, const auto&) {
        std::vector<registration::FileCandidate> files;
        // With 50 microseconds of sleep per file, 20,000 files add up to at least one second of
        // sleeping, which leaves plenty of work open when the first result reaches the cache.
        for (int index = 0; index < 20000; ++index) {
            files.push_back({"/virtual/f" + std::to_string(index), 10, registration::distantPast(), false, false});
        }
        return files;
    };
    options.inspection.inspect = [](const std::filesystem::path&) {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        return FileCompressionInfo{FileCompressionStatus::uncompressed(), 10, 4096};
    };
    std::vector<ScanItem> items{{FolderItem{"A", "a", {}, false}, true}};
    int ended = 0;
    {
        // Lives in its own block so that its destructor runs in the middle of the inspection,
        // while the state, cache and items it refers to still exist.
        FolderScanQueue queue(
            state, [&] { return items; }, FolderScanQueue::folderLoader(state, cache, options));
        queue.loadAllFolderChildren({}, [&] { ++ended; });
        QElapsedTimer waited;
        waited.start();
        while (cache.version() == 0 && waited.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        EXPECT_GT(cache.version(), 0);
    }
    // Read after the queue is destroyed: an unchanged version after settle shows that no late
    // result was delivered. `ended` stays 0 because destroying the queue does not report the pass
    // as ended.
    const std::int64_t version = cache.version();
    settle();
    EXPECT_EQ(cache.version(), version);
    EXPECT_EQ(state.scanActivity(), nullptr);
    EXPECT_EQ(ended, 0);
    EXPECT_FALSE(state.isFolderLoaded("A"));
}

}  // namespace
}  // namespace tolvane::scanning
