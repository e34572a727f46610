/*
 * Tests the model behind the storage dialog without any widgets. Some volumes are handed straight
 * to applyVolumes to check the choice of selection; others come through load, which runs the
 * detection on another thread and applies its result through the event loop. Promises hold a
 * detection back, so that a newer load or the end of the model can overtake it.
 */
#include "views/support/EventWait.h"
#include "views/tools/StorageStatusModel.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <future>

namespace tolvane::views {
namespace {

StorageVolume volume(const char* point, bool root = false) {
    StorageVolume v;
    v.url = point;
    v.name = point;
    v.isRoot = root;
    return v;
}

// Runs the event loop until `done`; the limit only ends a hung test.
template <typename Predicate>
bool waitFor(Predicate done) {
    return testing::waitFor(done, 30000);
}

TEST(StorageStatusModelTest, RootIsSelectedFirstThenSelectionIsKeptOrReplaced) {
    // This detection is not used: applyVolumes is called directly, so the checks follow without
    // waiting.
    StorageStatusModel model([] { return std::vector<StorageVolume>{}; });
    model.applyVolumes({volume("/media/a"), volume("/", true), volume("/media/b")});
    EXPECT_EQ(model.selection(), std::filesystem::path("/"));
    model.select(std::filesystem::path("/media/b"));

    auto changed = volume("/media/b");
    changed.totalCapacity = 99;
    // The selected volume moves from third place to second and has new figures. It is kept by its
    // mount point, and selectedVolume must return the new entry with capacity 99.
    model.applyVolumes({volume("/", true), changed});
    EXPECT_EQ(model.selection(), std::filesystem::path("/media/b"));
    ASSERT_NE(model.selectedVolume(), nullptr);
    EXPECT_EQ(model.selectedVolume()->totalCapacity, 99);

    model.applyVolumes({volume("/media/a"), volume("/", true)});  // b ejected
    EXPECT_EQ(model.selection(), std::filesystem::path("/"));
    // Neither the selected volume nor a root is present, so the first volume is taken.
    model.applyVolumes({volume("/media/c"), volume("/media/d")});  // no root
    EXPECT_EQ(model.selection(), std::filesystem::path("/media/c"));
    model.applyVolumes({});
    EXPECT_EQ(model.selection(), std::nullopt);
    EXPECT_EQ(model.selectedVolume(), nullptr);
}

TEST(StorageStatusModelTest, LoadRunsOffTheCallerAndAppliesItsResult) {
    // Starts as true, so the check below also fails if the detection does not run at all.
    std::atomic<bool> onCaller{true};
    const auto caller = std::this_thread::get_id();
    StorageStatusModel model([&] {
        onCaller = std::this_thread::get_id() == caller;
        return std::vector<StorageVolume>{volume("/", true)};
    });
    int changes = 0;
    QObject::connect(&model, &StorageStatusModel::changed, &model, [&] { ++changes; });
    model.load();
    EXPECT_TRUE(model.isLoading());
    ASSERT_TRUE(waitFor([&] { return !model.isLoading(); }));
    EXPECT_FALSE(onCaller);
    EXPECT_EQ(model.volumes().size(), 1u);
    EXPECT_EQ(model.selection(), std::filesystem::path("/"));
    // One signal when loading starts and one when the result is applied. The connection is made
    // before load so that the first is counted.
    EXPECT_EQ(changes, 2);
}

TEST(StorageStatusModelTest, OnlyTheNewestDetectionIsApplied) {
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<int> calls{0};
    StorageStatusModel model([&, open] {
        // Only the first call waits at the gate; later ones return at once. The counter is atomic
        // because two pool threads can be in here together.
        if (calls++ == 0) {
            open.wait();
            return std::vector<StorageVolume>{volume("/old")};
        }
        return std::vector<StorageVolume>{volume("/new")};
    });
    model.load();
    // Without this wait the second load could reach the counter first. The newest detection would
    // then be the one held, and the wait below would run out.
    ASSERT_TRUE(waitFor([&] { return calls.load() == 1; }));  // the first detection is held
    model.load();
    ASSERT_TRUE(waitFor([&] { return !model.isLoading(); }));
    EXPECT_EQ(model.volumes()[0].url, std::filesystem::path("/new"));
    gate.set_value();
    // Give the older detection time to come back, and be dropped.
    QThreadPool::globalInstance()->waitForDone(2000);
    // Delivers whatever the older detection queued. Only after that does a second look at the
    // volumes show that /old was dropped.
    QCoreApplication::processEvents();
    ASSERT_EQ(model.volumes().size(), 1u);
    EXPECT_EQ(model.volumes()[0].url, std::filesystem::path("/new"));
}

TEST(StorageStatusModelTest, AResultArrivingAfterTheModelIsGoneIsDropped) {
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<bool> returned{false};
    {
        // The future is copied, because the detection goes on after this block has ended. The flag
        // is a reference and lies outside the block, so it outlives the model.
        StorageStatusModel model([open, &returned] {
            open.wait();
            returned = true;
            return std::vector<StorageVolume>{volume("/")};
        });
        model.load();
    }
    gate.set_value();
    // Shows that the detection really finished after the model was destroyed, so its result had no
    // model left to go to.
    EXPECT_TRUE(waitFor([&] { return returned.load(); }));
    QCoreApplication::processEvents();
}

}  // namespace
}  // namespace tolvane::views
