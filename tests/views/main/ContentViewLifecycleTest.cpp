/*
 * Runs ContentViewModel against the fakes of a World: showing the window, scanning, saving folder
 * totals, holding back a compression and closing the window. The usual path is to fill the World,
 * build a model, call windowShown and wait until a recorded effect appears, such as a reminder, a
 * loaded folder or a save. The stored settings are shared by the tests, so they are cleared before
 * a model reads them. Work finishes asynchronously, which is why expected results are polled with
 * waitFor, while settle comes before checks that nothing further happened.
 */
#include "views/main/ContentViewModel.h"

#include "ContentModelFakes.h"
#include "operations/OperationProgress.h"
#include "views/main/CompressionGateModel.h"

#include <QSettings>
#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>

using namespace tolvane;
using namespace tolvane::views;
using namespace tolvane::views::testing;

namespace {

// Empties the default QSettings store, which outlives a single test; without this, a count or
// first-launch mark written by one test would steer the next.
void clearSettings() {
    QSettings settings;
    settings.clear();
    settings.sync();
}

// Returns -1 when the key is absent, so a count that was never written can be told from a stored
// 0.
std::int64_t storedItemCount() {
    return QSettings().value(QLatin1StringView(settingsKeys::registeredItemCountCache), -1).toLongLong();
}

// A non-null progress object is what the model takes for an open run sheet; setting nullptr closes
// it again.
std::shared_ptr<operations::OperationProgress> openSheet() {
    return std::make_shared<operations::OperationProgress>(operations::ActiveOperation::Kind::compress, 1, 10, 1, 10);
}

// The fakes and the two signal handlers write into one event list, so the order of the start tasks
// can be compared directly. The second half builds another window on the same settings to show
// that the first-launch mark holds.
TEST(ContentViewLifecycleTest, StartTasksRunInOrderAndTheAboutOnlyOnce) {
    clearSettings();
    World world;
    world.items = {makeItem(folderA, "A", 10)};
    registration::FolderSummary remembered;
    remembered.fileCount = 4;
    world.stored = {{folderA, remembered}};
    auto model = world.makeModel();
    QObject::connect(model.get(), &ContentViewModel::flagChanged, [&](ContentViewModel::Flag flag) {
        if (flag == ContentViewModel::Flag::showAbout) {
            world.events->add("about");
        }
    });
    QObject::connect(model.get(), &ContentViewModel::derivedRefreshStarted, [&] { world.events->add("refresh"); });
    model->windowShown();
    // The remembered totals arrive asynchronously; once the single entry is visible, the
    // loadSummaries event must be in the list.
    ASSERT_TRUE(waitFor([&] { return model->previousSummaries().size() == 1; }));
    auto events = world.events->snapshot();
    const auto summaries = std::find(events.begin(), events.end(), "loadSummaries");
    ASSERT_NE(summaries, events.end());
    // Compares positions in the list. If selfCheck were missing, find would give end(), whose
    // offset is larger than that of any event, and the check would fail.
    EXPECT_GT(summaries - events.begin(), std::find(events.begin(), events.end(), "selfCheck") - events.begin());
    // Only its place after selfCheck is fixed, so the event is taken out before the exact
    // comparison of the others.
    events.erase(summaries);
    // Later events, such as further refreshes, are cut off. The min keeps resize from padding a
    // shorter list with empty strings.
    events.resize(std::min<std::size_t>(events.size(), 5));
    EXPECT_EQ(events, (std::vector<std::string>{"incompressiblePaths", "pruneLogs", "selfCheck", "about", "refresh"}));
    EXPECT_TRUE(model->flag(ContentViewModel::Flag::showAbout));
    EXPECT_TRUE(QSettings().value(QStringLiteral("hasShownFirstLaunchAbout")).toBool());
    model->windowShown();  // showing again starts nothing
    EXPECT_EQ(std::count(world.events->list.begin(), world.events->list.end(), "pruneLogs"), 1);

    // The settings are deliberately not cleared here: the mark stored by the first window has to
    // keep this one from raising the sheet.
    World later;
    auto second = later.makeModel();
    second->windowShown();
    EXPECT_FALSE(second->flag(ContentViewModel::Flag::showAbout));
}

TEST(ContentViewLifecycleTest, WithoutAnAboutSheetTheFirstLaunchMarkIsLeftAlone) {
    clearSettings();
    World world;
    auto env = world.environment();
    // The mark may be written only when the sheet is really raised; otherwise a start that cannot
    // show it would use up the one first launch.
    env.canShowAbout = false;
    ContentViewModel model(env);
    model.windowShown();
    EXPECT_FALSE(model.flag(ContentViewModel::Flag::showAbout));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("hasShownFirstLaunchAbout")));
}

// An empty item list still counts as a finished pass: the stored count goes from absent (-1) to 0
// and the reminder is told 0 items.
TEST(ContentViewLifecycleTest, NoItemsStoreCountZeroAndRemoveTheReminder) {
    clearSettings();
    World world;
    auto model = world.makeModel();
    EXPECT_EQ(model->scanTaskKey(), "");
    model->windowShown();
    ASSERT_TRUE(waitFor([&] { return !world.reminders.empty(); }));
    // Read without another wait, so the count has to be stored by the time the reminder call is
    // recorded.
    EXPECT_EQ(storedItemCount(), 0);
    EXPECT_EQ(world.reminders.back(), (std::pair<bool, std::int64_t>{true, 0}));
    EXPECT_TRUE(world.loadedFolders.empty());
}

// The scan key is built from the items, so adding a folder starts a new pass. That pass must reuse
// the rows already listed for the first folder.
TEST(ContentViewLifecycleTest, ASecondFolderRestartsTheScanAndLoadsOnlyTheNewOne) {
    clearSettings();
    World world;
    world.items = {makeItem(folderA, "A", 10)};
    auto model = world.makeModel();
    model->windowShown();
    ASSERT_TRUE(waitFor([&] { return world.reminders.size() == 1; }));
    EXPECT_EQ(world.loadedFolders, std::vector<std::string>{folderA});
    EXPECT_EQ(storedItemCount(), 1);

    // The new item goes to the front, and the old one is copied into the list before the
    // assignment replaces it.
    world.items = {makeItem(folderB, "B", 20), world.items.front()};
    model->reloadItems();
    // Waits for the count as well as the reminder, because a second reminder alone would not prove
    // that the new total was stored.
    ASSERT_TRUE(waitFor([&] { return world.reminders.size() >= 2 && storedItemCount() == 2; }));
    // The list covers both passes: folderA appears once, so the second pass did not list it again.
    EXPECT_EQ(world.loadedFolders, (std::vector<std::string>{folderA, folderB}));
    EXPECT_TRUE(model->scanState().folderChildren().contains(folderA));
    EXPECT_EQ(world.reminders.back(), (std::pair<bool, std::int64_t>{true, 2}));

    // A reload that changes nothing of the key does not restart the pass.
    const auto reminders = world.reminders.size();
    model->reloadItems();
    // Gives a wrongly restarted pass time to report before the number of reminders is compared.
    settle();
    EXPECT_EQ(world.reminders.size(), reminders);
}

TEST(ContentViewLifecycleTest, TurningTheReminderOffLeavesTheStoredCountAlone) {
    clearSettings();
    World world;
    world.items = {makeItem(folderA, "A", 10)};
    auto model = world.makeModel();
    model->settings().setWeeklyReminderEnabled(false);  // before showing: no handler yet
    model->settings().setWeeklyReminderEnabled(true);
    EXPECT_TRUE(world.reminders.empty());
    model->windowShown();
    ASSERT_TRUE(waitFor([&] { return world.reminders.size() == 1; }));
    // Plants a value that differs from the real count of 1, so that any rewrite by the handler
    // would show.
    QSettings().setValue(QLatin1StringView(settingsKeys::registeredItemCountCache), 7);
    model->settings().setWeeklyReminderEnabled(false);
    // Checked without waiting: once the window has been shown, the handler runs within the setter
    // call.
    ASSERT_EQ(world.reminders.size(), 2U);
    // The reminder is given 1, the number of items, and not the planted 7.
    EXPECT_EQ(world.reminders.back(), (std::pair<bool, std::int64_t>{false, 1}));
    EXPECT_EQ(storedItemCount(), 7);
}

// Two quick edits must be merged: at most two refreshes start, and the last one must see the final
// text. The fake clock puts the edits exactly 100 ms apart.
TEST(ContentViewLifecycleTest, QuickSearchEditsGiveAtMostTwoRecomputationsTheLastWithTheLatestText) {
    clearSettings();
    World world;
    world.fakeClock = true;
    world.items = {makeItem(folderA, "Alpha", 10), makeItem(folderB, "Beta", 20)};
    auto model = world.makeModel();
    // Holds the query as it stood when each refresh started, which shows the text a recomputation
    // worked with.
    std::vector<std::string> startedWith;
    QObject::connect(model.get(), &ContentViewModel::derivedRefreshStarted,
                     [&] { startedWith.push_back(model->searchQuery()); });
    model->windowShown();
    ASSERT_TRUE(waitFor([&] {
        // The clock is advanced inside the condition because a refresh waiting on fake time would
        // otherwise never come due and the wait would run out.
        world.clock.advance(400ms);
        return world.reminders.size() == 1 && !model->derivedScheduler().isDraining();
    }));
    world.clock.advance(1000ms);
    settle();
    // Marks where the refreshes caused by showing the window end; only later entries belong to the
    // edits.
    const std::size_t before = startedWith.size();

    model->setSearchQuery("B");
    settle();
    world.clock.advance(100ms);
    model->setSearchQuery("Be");
    settle();
    // Ten steps of 100 ms pass one second in all, and settling after each lets work that came due
    // run before time moves on.
    for (int i = 0; i < 10; ++i) {
        world.clock.advance(100ms);
        settle();
    }
    ASSERT_TRUE(waitFor([&] { return !model->derivedScheduler().isDraining(); }));
    const std::vector<std::string> after(startedWith.begin() + static_cast<std::ptrdiff_t>(before), startedWith.end());
    ASSERT_FALSE(after.empty());
    // Two are allowed because one refresh may already have started with "B" when the text became
    // "Be".
    EXPECT_LE(after.size(), 2U);
    EXPECT_EQ(after.back(), "Be");
    ASSERT_NE(model->displayRowsCache(), nullptr);
    // "Be" matches Beta but not Alpha, so one row is left of two.
    ASSERT_EQ(model->displayRowsCache()->size(), 1U);
    EXPECT_EQ(model->displayRowsCache()->front().displayName(), "Beta");
}

// Builds totals in which every inspected file is uncompressed and compressable, at 5000 bytes
// each. For example, aggregate(10, 9) gives 10 files and 50000 logical bytes, but only 9 statuses
// and 45000 compressable bytes, which makes the folder incomplete.
scanning::FolderAggregate aggregate(std::int64_t total, std::int64_t inspected) {
    scanning::FolderAggregate a;
    a.totalCount = total;
    a.uncompressedCount = inspected;
    a.compressableCount = inspected;
    a.compressableBytes = static_cast<std::uint64_t>(inspected) * 5000;
    a.totalLogical = static_cast<std::uint64_t>(total) * 5000;
    a.totalPhysical = a.totalLogical;
    return a;
}

// Each refused row differs from "complete" in one condition, so a failure names the condition that
// broke. Totals may be saved only while a save is pending, no scan or run is active, and every
// registered folder has a status for all its files.
TEST(ContentViewLifecycleTest, SummarySaveTable) {
    using Aggregates = std::unordered_map<std::string, scanning::FolderAggregate>;
    const std::string fileID = "CCCCCCCC-0000-4000-8000-000000000003";
    struct Case {
        const char* name;
        bool pending;
        bool scan;
        bool run;
        // Registers folderA next to the single file that is present in every row.
        bool withFolder;
        Aggregates aggregates;
        bool saves;
    };
    const std::vector<Case> cases{
        {"not pending", false, false, false, true, {{folderA, aggregate(10, 10)}}, false},
        {"a scan runs", true, true, false, true, {{folderA, aggregate(10, 10)}}, false},
        {"a run is shown", true, false, true, true, {{folderA, aggregate(10, 10)}}, false},
        {"10 files, 9 statuses", true, false, false, true, {{folderA, aggregate(10, 9)}}, false},
        {"no aggregates yet", true, false, false, true, {}, false},
        {"folder missing", true, false, false, true, {{folderB, aggregate(10, 10)}}, false},
        {"complete", true, false, false, true, {{folderA, aggregate(10, 10)}}, true},
        {"no folders at all", true, false, false, false, {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearSettings();
        World world;
        // The file never has an aggregate, yet "complete" still saves: only folders have to be
        // inspected first.
        world.items = {makeItem(fileID, "note.txt", 30, "file", false)};
        if (c.withFolder) {
            world.items.push_back(makeItem(folderA, "A", 10));
        }
        auto model = world.makeModel();
        model->scanState().setSummarySavePending(c.pending);
        // Lives on the stack while the scan state keeps a plain pointer to it, so it has to be
        // detached before the loop body ends.
        scanning::ScanActivity activity;
        if (c.scan) {
            model->scanState().setScanActivity(&activity);
        }
        if (c.run) {
            model->operations().setOperationProgress(openSheet());
        }
        model->saveFolderSummariesIfReady(c.aggregates);
        if (!c.saves) {
            // Drains the thread pool, so that a save started there by mistake would already be
            // counted.
            QThreadPool::globalInstance()->waitForDone();
            EXPECT_EQ(world.saveCount(), 0U);
            // A refused attempt must leave the pending mark as it was, or the totals would not be
            // saved once the condition clears.
            EXPECT_EQ(model->scanState().summarySavePending(), c.pending);
            // The activity is destroyed before the model, as it was declared later; the model must
            // not be left pointing at it.
            model->scanState().setScanActivity(nullptr);
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return world.saveCount() == 1; }));
        EXPECT_FALSE(model->scanState().summarySavePending());
        const auto& [summaries, keep] = world.saves->front();
        // The keep set names every registered item, the file included, while the summaries hold
        // folders only.
        EXPECT_EQ(keep, c.withFolder ? (std::set<std::string>{fileID, folderA}) : std::set<std::string>{fileID});
        if (c.withFolder) {
            ASSERT_EQ(summaries.size(), 1U);
            const auto& summary = summaries.at(folderA);
            EXPECT_EQ(summary.fileCount, 10);
            EXPECT_EQ(summary.compressableCount, 10);
            // 10 inspected files of 5000 bytes each give 50000.
            EXPECT_EQ(summary.compressableBytes, std::optional<std::uint64_t>(50000));
            EXPECT_EQ(summary.totalLogical, 50000U);
            EXPECT_EQ(summary.checkedAt, world.now);
        } else {
            EXPECT_TRUE(summaries.empty());
        }
    }
}

// Two things are needed in this order: the sheet is closed, and then a recomputation ends. The
// test does each without the other first and expects the compression to stay held.
TEST(ContentViewLifecycleTest, WaitingCompressionIsReleasedOnlyByARecomputationAfterTheSheetCloses) {
    clearSettings();
    World world;
    world.items = {makeItem(folderA, "A", 10)};
    auto model = world.makeModel();
    model->windowShown();
    // The folder needs totals first; an unscanned folder would hold the compression back by itself
    // and hide the effect of the sheet.
    ASSERT_TRUE(waitFor([&] { return model->folderAggregateCache().contains(folderA); }));
    ASSERT_TRUE(waitFor([&] { return !model->derivedScheduler().isDraining(); }));

    model->operations().setOperationProgress(openSheet());
    const std::string rowID = "registered-" + std::string(folderA);
    model->setDeferredCompression(operations::DeferredCompression{{rowID}, {folderA}, {"A"}});
    model->setSearchQuery("A");  // a recomputation while the sheet is open
    ASSERT_TRUE(waitFor([&] { return !model->derivedScheduler().isDraining(); }));
    EXPECT_TRUE(model->deferredCompression().has_value());

    model->operations().setOperationProgress(nullptr);  // closing the sheet alone releases nothing
    settle();
    EXPECT_TRUE(model->deferredCompression().has_value());
    EXPECT_FALSE(model->operations().showCompressionBlockedAlert());

    // Changing the query back alters the trigger key, which brings about the recomputation that
    // was still lacking.
    model->setSearchQuery("");
    ASSERT_TRUE(waitFor([&] { return !model->deferredCompression().has_value(); }));
    // The gate is asked again: without a pass on record it blocks.
    EXPECT_TRUE(model->operations().showCompressionBlockedAlert());
}

// The window is never shown, so no pass fills in totals for folderA. The missing alert shows that
// the release stopped before the gate was asked, since the gate would block here without a pass on
// record.
TEST(ContentViewLifecycleTest, AFolderStillInspectingKeepsACompressionWaiting) {
    clearSettings();
    World world;
    world.items = {makeItem(folderA, "A", 10)};
    auto model = world.makeModel();
    model->setDeferredCompression(operations::DeferredCompression{{"registered-x"}, {folderA}, {"A"}});
    model->releaseDeferredCompressionIfReady();  // no totals yet: unscanned
    EXPECT_TRUE(model->deferredCompression().has_value());
    EXPECT_FALSE(model->operations().showCompressionBlockedAlert());
}

// Covers the three ways a deferral sets work in motion: starting a pass, redirecting a running
// one, or only recomputing the totals.
TEST(ContentViewLifecycleTest, AWaitingCompressionHasItsFoldersListedFirst) {
    const std::string rowID = "registered-" + std::string(folderB);
    const operations::DeferredCompression deferred{{rowID}, {folderB}, {"B"}};
    {
        SCOPED_TRACE("no pass runs: one starts and takes the waiting folder first");
        clearSettings();
        World world;
        // folderA comes first among the items, so loading folderB first can only come from the
        // priority.
        world.items = {makeItem(folderA, "A", 20), makeItem(folderB, "B", 10)};
        auto model = world.makeModel();
        // The last three values choose the action: the first interrupts a running pass, the second
        // starts a new one and the third only recomputes.
        model->deferCompression(CompressDeferral{deferred, {folderB}, false, true, false});
        EXPECT_EQ(model->deferredCompression(), std::optional(deferred));
        ASSERT_TRUE(waitFor([&] { return world.loadedFolders.size() == 2; }));
        EXPECT_EQ(world.loadedFolders, (std::vector<std::string>{folderB, folderA}));
        // The priority is used up by the pass; a leftover entry would also reorder the next one.
        EXPECT_TRUE(model->scanState().scanPriority().empty());
    }
    {
        SCOPED_TRACE("a pass busy with another folder is told to move on");
        clearSettings();
        World world;
        world.items = {makeItem(folderA, "A", 20), makeItem(folderB, "B", 10)};
        auto model = world.makeModel();
        scanning::ScanActivity activity;
        // One stop source covers the whole pass and the other only the folder being listed, so the
        // test can tell which of them was stopped.
        std::stop_source task;
        std::stop_source folder;
        activity.setTask(task);
        activity.setFolderTask(folder);
        activity.setFolderID(folderA);
        model->scanState().setScanActivity(&activity);
        model->deferCompression(CompressDeferral{deferred, {folderB, "OTHER"}, true, false, false});
        EXPECT_TRUE(activity.preemptRequested());
        EXPECT_TRUE(folder.stop_requested());
        // Only the folder is given up. Stopping the whole pass would leave nobody to take up the
        // waiting folders.
        EXPECT_FALSE(task.stop_requested());
        // The order of the request is kept, including an id that matches no registered item.
        EXPECT_EQ(model->scanState().scanPriority(), (std::vector<std::string>{folderB, "OTHER"}));
        EXPECT_EQ(model->deferredCompression(), std::optional(deferred));
        settle();
        EXPECT_TRUE(world.loadedFolders.empty());  // the running pass lists them, no second one
        // Detaches the local activity before it goes out of scope, ahead of the model.
        model->scanState().setScanActivity(nullptr);
    }
    {
        SCOPED_TRACE("every folder listed: only the totals are recomputed");
        clearSettings();
        World world;
        world.items = {makeItem(folderB, "B", 10)};
        auto model = world.makeModel();
        QSignalSpy recomputed(model.get(), &ContentViewModel::derivedRefreshStarted);
        model->deferCompression(CompressDeferral{deferred, {}, false, false, true});
        ASSERT_TRUE(waitFor([&] { return recomputed.count() > 0; }));
        EXPECT_TRUE(world.loadedFolders.empty());
    }
}

// Listing one folder on request must not turn into a pass: no activity is ever set, and the other
// folder stays unlisted.
TEST(ContentViewLifecycleTest, ReinspectingAFolderListsOnlyThatFolderWithoutAPass) {
    clearSettings();
    World world;
    world.items = {makeItem(folderA, "A", 20), makeItem(folderB, "B", 10)};
    auto model = world.makeModel();
    QSignalSpy activities(&model->scanState(), &scanning::ScanState::scanActivityChanged);
    // An id that matches no item is ignored, and the valid request after it still works.
    model->loadChildren("registered-unknown");
    model->loadChildren(folderB);
    ASSERT_TRUE(waitFor([&] { return model->scanState().folderChildren().contains(folderB); }));
    settle();
    EXPECT_EQ(world.loadedFolders, (std::vector<std::string>{folderB}));  // A stays pending
    EXPECT_EQ(activities.count(), 0);
    EXPECT_EQ(model->scanState().scanActivity(), nullptr);
}

// Both background jobs are slowed so that they outlast the model. The load's result has to be
// dropped, while the save must still reach the store.
TEST(ContentViewLifecycleTest, ResultsArrivingAfterTheWindowClosedAreDroppedAndASaveStillFinishes) {
    clearSettings();
    World world;
    world.items = {makeItem(folderA, "A", 10)};
    auto env = world.environment();
    env.loadSummaries = [] {
        std::this_thread::sleep_for(50ms);
        return FolderSummaries{{folderA, registration::FolderSummary{}}};
    };
    auto slowSave = env.saveSummaries;
    // Holds a copy of the original function and delays it, so the save is still under way when the
    // block ends.
    env.saveSummaries = [slowSave](const FolderSummaries& summaries, const std::set<std::string>& keep) {
        std::this_thread::sleep_for(100ms);
        slowSave(summaries, keep);
    };
    {
        ContentViewModel model(env);
        world.model = &model;
        model.scanState().setSummarySavePending(true);
        // One file with one status is a complete folder, so with the pending mark set the save
        // starts at once.
        model.saveFolderSummariesIfReady({{folderA, aggregate(1, 1)}});
        model.windowShown();  // the summary load is still running when the window closes
        // The World outlives the model and must not keep a pointer to it.
        world.model = nullptr;
    }
    // Lets the late summary load deliver its result while the model is already gone.
    settle();
    EXPECT_TRUE(waitFor([&] { return world.saveCount() == 1; }));
}

}  // namespace
