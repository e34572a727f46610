/*
 * Checks how stored settings become typed values and how ContentViewModel derives its visible
 * state from items, settings, scan state and run state. Most tests change one input and compare a
 * derived value: the trigger key, the gate's answer, the row predicate, the alert text or the
 * guidance. Many run as tables whose rows name the case that failed. Signal counts are checked
 * next to the values, because a missing signal leaves a view stale and a needless one causes extra
 * work. Unless windowShown is called, a changed input starts no refresh, which keeps these checks
 * free of background recomputation.
 */
#include "views/main/ContentViewModel.h"

#include "ContentModelFakes.h"
#include "views/main/CompressionGateModel.h"

#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

using namespace tolvane;
using namespace tolvane::views;
using namespace tolvane::views::testing;
using scanning::CompressionStatusFilter;
using scanning::KindFilter;
using scanning::SizeRangeFilter;

namespace {

// The store is shared by all tests and by every settings object in them. Tables that write
// settings call this once per row, so a key from one row cannot affect the next.
void clearSettings() {
    QSettings settings;
    settings.clear();
    settings.sync();
}

// The whole struct is compared with a default-built one, and then some values are spelled out. The
// first check alone would still pass if a default were changed, since both sides would change
// together.
TEST(ContentViewSettingsTest, EmptyStoreGivesEveryDefault) {
    clearSettings();
    const auto values = ContentViewSettingsValues::read(QSettings());
    EXPECT_EQ(values, ContentViewSettingsValues{});
    EXPECT_EQ(values.ratioMode, RatioDisplayMode::remaining);
    EXPECT_EQ(values.statusFilter, CompressionStatusFilter::all);
    EXPECT_EQ(values.logRetentionDays, 90);
    EXPECT_EQ(values.logRetentionMaxCount, 10000);
    EXPECT_TRUE(values.weeklyReminderEnabled);
    EXPECT_FALSE(values.hasShownFirstLaunchAbout);
}

// Each row stores a single key and compares the whole struct, so a key that reaches the wrong
// field is noticed as well. An empty lambda means that the stored value is rejected and the
// default stays.
TEST(ContentViewSettingsTest, StoredTextsReadAsTheirCaseOrTheDefault) {
    struct Case {
        const char* key;
        QVariant stored;
        std::function<void(ContentViewSettingsValues&)> expect;  // applied to the defaults
    };
    using V = ContentViewSettingsValues;
    // Enum names must match exactly, so "huge" is read but "Huge" is not, and a position such as 2
    // is never taken as a case. Numbers and booleans are accepted both as text and in their own
    // type, because a settings backend may hand back either.
    const std::vector<Case> cases{
        {"statusFilter", QStringLiteral("compressed"),
         [](V& v) { v.statusFilter = CompressionStatusFilter::compressed; }},
        {"statusFilter", QStringLiteral("ALL"), [](V&) {}},
        {"statusFilter", QStringLiteral("bogus"), [](V&) {}},
        {"statusFilter", QStringLiteral("2"), [](V&) {}},
        {"statusFilter", 2, [](V&) {}},
        {"sizeFilter", QStringLiteral("huge"), [](V& v) { v.sizeFilter = SizeRangeFilter::huge; }},
        {"sizeFilter", QStringLiteral("Huge"), [](V&) {}},
        {"kindFilter", QStringLiteral("folder"), [](V& v) { v.kindFilter = KindFilter::folder; }},
        {"kindFilter", QStringLiteral(""), [](V&) {}},
        {"ratioDisplayMode", QStringLiteral("reduction"), [](V& v) { v.ratioMode = RatioDisplayMode::reduction; }},
        {"ratioDisplayMode", QStringLiteral("bogus"), [](V&) {}},
        {"minStarsFilter", QStringLiteral("3"), [](V& v) { v.minStars = 3; }},
        {"minStarsFilter", 4, [](V& v) { v.minStars = 4; }},
        {"minStarsFilter", QStringLiteral("three"), [](V&) {}},
        {"logRetentionDays", QStringLiteral("30"), [](V& v) { v.logRetentionDays = 30; }},
        {"logRetentionMaxCount", QStringLiteral("x"), [](V&) {}},
        {"weeklyReminderEnabled", QStringLiteral("false"), [](V& v) { v.weeklyReminderEnabled = false; }},
        {"weeklyReminderEnabled", false, [](V& v) { v.weeklyReminderEnabled = false; }},
        {"weeklyReminderEnabled", QStringLiteral("bogus"), [](V&) {}},
        {"hasShownFirstLaunchAbout", QStringLiteral("true"), [](V& v) { v.hasShownFirstLaunchAbout = true; }},
        {"debugCompressionGateOverride", QStringLiteral("stopped"),
         [](V& v) { v.gateDebugOverride = CompressionGateDebugOverride::stopped; }},
        {"debugCompressionGateOverride", QStringLiteral("bogus"), [](V&) {}},
        {"debugGuidanceOverride", QStringLiteral("scanning"),
         [](V& v) { v.guidanceDebugOverride = GuidanceDebugOverride::scanning; }},
        {"debugGuidanceOverride", QStringLiteral("1"), [](V&) {}},
        {"debugGuidanceForceUpdateNote", QStringLiteral("true"), [](V& v) { v.guidanceForceUpdateNote = true; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " = " + c.stored.toString().toStdString());
        clearSettings();
        QSettings settings;
        settings.setValue(QLatin1StringView(c.key), c.stored);
        // Starts from the defaults, so the row's lambda needs to state only the one field that
        // should differ.
        V expected;
        c.expect(expected);
        EXPECT_EQ(V::read(settings), expected);
    }
}

// Views react to these signals, so setting a value that is already in force must stay silent.
// Objects built on the same store have to agree with each other.
TEST(ContentViewSettingsTest, SettersStoreAndSignalOnlyOnAChange) {
    clearSettings();
    ContentViewSettings settings;
    QSignalSpy status(&settings, &ContentViewSettings::statusFilterChanged);
    QSignalSpy reminder(&settings, &ContentViewSettings::weeklyReminderEnabledChanged);
    // Both values are the defaults of an empty store, so neither call is a change.
    settings.setStatusFilter(CompressionStatusFilter::all);
    settings.setWeeklyReminderEnabled(true);
    EXPECT_EQ(status.count(), 0);
    EXPECT_EQ(reminder.count(), 0);
    settings.setStatusFilter(CompressionStatusFilter::error);
    // The repeated value is the point here: two calls with error must give one signal.
    settings.setStatusFilter(CompressionStatusFilter::error);
    settings.setWeeklyReminderEnabled(false);
    EXPECT_EQ(status.count(), 1);
    EXPECT_EQ(reminder.count(), 1);
    // The filter is stored by its name, the same text that the reading table expects.
    EXPECT_EQ(QSettings().value(QStringLiteral("statusFilter")).toString(), QStringLiteral("error"));
    // A second reader (another window) sees the stored values.
    ContentViewSettings other;
    EXPECT_EQ(other.statusFilter(), CompressionStatusFilter::error);
    EXPECT_FALSE(other.weeklyReminderEnabled());
    // A change written by the other one reaches the first through the notifier.
    other.setKindFilter(KindFilter::file);
    // Read straight after the other object's setter, so the change has to arrive within that call.
    EXPECT_EQ(settings.kindFilter(), KindFilter::file);
}

// The constructor must refuse an incomplete environment at once and name the gap, rather than fail
// later when a run needs the service.
TEST(ContentViewModelTest, AnEnvironmentWithoutTheRunsServicesIsRefusedByName) {
    struct Case {
        // Doubles as the row's name and as the exact text expected at the end of the error
        // message.
        const char* missing;
        std::function<void(operations::RunServices&)> remove;
    };
    const Case cases[] = {
        {"makeCompressor", [](operations::RunServices& runs) { runs.makeCompressor = nullptr; }},
        {"inhibitor", [](operations::RunServices& runs) { runs.inhibitor = nullptr; }},
        {"memory", [](operations::RunServices& runs) { runs.memory.available = nullptr; }},
        {"physicalMemory", [](operations::RunServices& runs) { runs.physicalMemory = nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.missing);
        World world;
        // A fresh environment for each row, so exactly one service is missing at a time.
        ContentModelEnvironment env = world.environment();
        c.remove(env.runs);
        try {
            ContentViewModel model(std::move(env));
            // Reached only when the constructor did not throw. An exception of another type is not
            // caught here and fails the test too.
            ADD_FAILURE() << "built without " << c.missing;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()), std::string("the main window's environment lacks: ") + c.missing);
        }
    }
}

// The model keeps its own list, which follows the store only when reloadItems is called, and it
// keeps the order the query returned.
TEST(ContentViewModelTest, ItemsComeNewestFirstFromTheStoreQueryAndFollowItsChanges) {
    clearSettings();
    World world;
    world.items = {makeItem(folderA, "A", 10)};
    auto model = world.makeModel();
    ASSERT_EQ(model->items().size(), 1U);
    QSignalSpy changed(model.get(), &ContentViewModel::itemsChanged);
    world.items = {makeItem(folderB, "B", 20), world.items.front()};
    model->reloadItems();
    // One reload gives one signal, and it is sent before reloadItems returns.
    EXPECT_EQ(changed.count(), 1);
    ASSERT_EQ(model->items().size(), 2U);
    EXPECT_EQ(model->items().front()->displayName(), "B");
    // The key joins one part per item with "|", in list order, so adding, removing or reordering
    // items changes it. An item's part is its id, its kind and a flag, as in "<id>-folder-true".
    EXPECT_EQ(model->scanTaskKey(), std::string(folderB) + "-folder-true|" + folderA + "-folder-true");
}

// A refresh is requested when this key changes. An input missing from it would leave stale rows,
// and a needless one would recompute them for nothing.
TEST(ContentViewModelTest, TriggerKeyFollowsItsElevenInputsOnly) {
    clearSettings();
    World world;
    world.items = {makeItem(folderA, "A", 10)};
    auto model = world.makeModel();
    struct Case {
        const char* name;
        std::function<void(ContentViewModel&)> change;
        bool changesKey;
    };
    // The rows run in order on one model and their changes add up, so each true row has to move
    // its input away from what the earlier rows left.
    const std::vector<Case> cases{
        {"cache version", [](ContentViewModel& m) { m.cache().clear(); }, true},
        {"folder rows",
         [](ContentViewModel& m) {
             // An empty row list still counts: a folder that was listed and found empty differs
             // from one not listed yet.
             m.scanState().setFolderChildren(folderA, std::make_shared<const scanning::DisplayRows>());
         },
         true},
        {"item count",
         [&world](ContentViewModel& m) {
             world.items.push_back(makeItem(folderB, "B", 5));
             // The item pushed into the World becomes visible to the model only through this
             // reload.
             m.reloadItems();
         },
         true},
        {"kind filter", [](ContentViewModel& m) { m.settings().setKindFilter(KindFilter::file); }, true},
        {"status filter",
         [](ContentViewModel& m) { m.settings().setStatusFilter(CompressionStatusFilter::uncompressed); }, true},
        {"size filter", [](ContentViewModel& m) { m.settings().setSizeFilter(SizeRangeFilter::large); }, true},
        {"stars", [](ContentViewModel& m) { m.settings().setMinStars(2); }, true},
        {"search", [](ContentViewModel& m) { m.setSearchQuery("report"); }, true},
        {"sort order",
         [](ContentViewModel& m) {
             m.setSortOrder({{scanning::SortColumn::logicalSize, false}});
         },
         true},
        {"remembered totals",
         [](ContentViewModel& m) {
             m.setPreviousSummaries({{folderA, registration::FolderSummary{}}});
         },
         true},
        {"scan pass", [](ContentViewModel& m) { m.scanState().setScanActivity(new scanning::ScanActivity(&m)); }, true},
        {"column layout", [](ContentViewModel& m) { m.setColumnCustomization(QStringLiteral("name,size")); }, false},
        {"ratio mode", [](ContentViewModel& m) { m.settings().setRatioMode(RatioDisplayMode::reduction); }, false},
        {"selection", [](ContentViewModel& m) { m.setSelection({"registered-x"}); }, false},
        {"a sheet", [](ContentViewModel& m) { m.setFlag(ContentViewModel::Flag::showWizard, true); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken anew for each row as a value, so it keeps the old state while the model changes.
        const DerivedTriggerKey before = model->derivedTriggerKey();
        c.change(*model);
        EXPECT_EQ(model->derivedTriggerKey() != before, c.changesKey);
    }
}

// Key changes before the window is shown must not start work. Afterwards, only inputs of the key
// may do so.
TEST(ContentViewModelTest, TriggerKeyChangesRequestRefreshesOnlyOnceShown) {
    clearSettings();
    World world;
    world.fakeClock = true;
    world.items = {makeItem(folderA, "A", 10)};
    auto model = world.makeModel();
    QSignalSpy started(model.get(), &ContentViewModel::derivedRefreshStarted);
    model->setSearchQuery("before");
    // Gives a refresh started too early time to show up before the zero is checked.
    settle();
    EXPECT_EQ(started.count(), 0);
    model->windowShown();
    // The fake clock has not been moved yet, so the first refresh must start without waiting for
    // it.
    EXPECT_TRUE(waitFor([&] { return started.count() == 1; }));
    ASSERT_TRUE(waitFor([&] { return model->displayRowsCache() != nullptr; }));
    // Lets refreshes that follow the first one come due, so that they are not mistaken for effects
    // of the changes below.
    world.clock.advance(1000ms);
    settle();
    // Taken as a baseline instead of a fixed number, because the scan started by showing the
    // window can cause refreshes of its own.
    const auto afterShown = started.count();
    // The ratio mode and the selection leave the rows alone.
    model->settings().setRatioMode(RatioDisplayMode::reduction);
    model->setSelection({"registered-" + std::string(folderA)});
    // The same step as before the baseline; a delayed refresh would come due here and raise the
    // count.
    world.clock.advance(1000ms);
    settle();
    EXPECT_EQ(started.count(), afterShown);
}

// An outcome applied in this session outweighs the record: a failure blocks despite a recorded
// pass, and a success opens the gate without one. A stop entry blocks even with a pass on record.
TEST(ContentViewModelTest, CompressionBlockedFollowsTheGate) {
    struct Case {
        const char* name;
        bool passOnRecord;
        bool stopEverything;
        // With nullopt nothing is applied, and the answer rests on the record and the stop entry
        // alone.
        std::optional<gate::SelfCheckOutcome> applied;
        bool blocked;
    };
    const gate::SelfCheckFailure failure{gate::SelfCheckSample::streaming, gate::SelfCheckStep::compress, "x"};
    const std::vector<Case> cases{
        {"no pass", false, false, std::nullopt, true},
        {"pass", true, false, std::nullopt, false},
        {"stop entry", true, true, std::nullopt, true},
        {"failed outcome", true, false, gate::SelfCheckOutcome{gate::SelfCheckOutcome::Failed{failure}}, true},
        {"passed outcome", false, false, gate::SelfCheckOutcome{gate::SelfCheckOutcome::Passed{}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clearSettings();
        World world;
        *world.passOnRecord = c.passOnRecord;
        world.stopEverything = c.stopEverything;
        auto model = world.makeModel();
        if (c.applied) {
            model->gateModel()->apply(*c.applied);
        }
        EXPECT_EQ(model->isCompressionBlocked(), c.blocked);
    }
    // Without a gate model nothing may be compressed.
    World world;
    auto env = world.environment();
    // Unlike the run services, this factory may be empty: the constructor accepts it, and the
    // model answers with the cautious default.
    env.makeGateModel = {};
    ContentViewModel bare(env);
    EXPECT_TRUE(bare.isCompressionBlocked());
}

// The predicate takes its filters from the settings and the search text at the time of the call,
// but looks up file statuses in the cache itself.
TEST(ContentViewModelTest, RowPredicateCarriesTheFiltersAndTheCache) {
    clearSettings();
    World world;
    auto model = world.makeModel();
    model->settings().setKindFilter(KindFilter::file);
    model->settings().setMinStars(3);
    model->setSearchQuery("notes");
    const auto predicate = model->rowPredicate();
    EXPECT_EQ(predicate.kindFilter(), KindFilter::file);
    EXPECT_EQ(predicate.minStars(), 3);
    EXPECT_EQ(predicate.searchQuery(), "notes");
    EXPECT_TRUE(predicate.isActive());
    // Stored after the predicate was built, so finding the entry proves that the lookup reads the
    // live cache and not a copy.
    world.cache.store("child-x", scanning::FileStatusEntry::notFound(), scanning::FileStatusCache::nextStamp());
    EXPECT_EQ(predicate.lookup("child-x"), scanning::FileStatusEntry::notFound());
}

// Scan and run errors are moved, not mirrored: the model takes the text and empties the source, so
// that the same message is not raised twice.
TEST(ContentViewModelTest, ScanAndRunFailuresReachTheOneAlertMessage) {
    clearSettings();
    World world;
    auto model = world.makeModel();
    QSignalSpy changed(model.get(), &ContentViewModel::errorMessageChanged);
    model->scanState().setErrorMessage("フォルダにアクセスできませんでした");
    EXPECT_EQ(model->errorMessage(), std::optional<std::string>("フォルダにアクセスできませんでした"));
    // Emptying the source must not pass on as an empty message; the model's own text, checked just
    // above, stays.
    EXPECT_EQ(model->scanState().errorMessage(), std::nullopt);
    model->operations().setErrorMessage(QStringLiteral("履歴を保存できませんでした"));
    EXPECT_EQ(model->errorMessage(), std::optional<std::string>("履歴を保存できませんでした"));
    EXPECT_TRUE(model->operations().errorMessage().isEmpty());
    model->setErrorMessage(std::nullopt);
    // One signal each for the scan message, the run message and the final clearing. Emptying the
    // two sources adds none.
    EXPECT_EQ(changed.count(), 3);
}

// The input follows the order of the item list and hands out rows per folder, with null for a
// folder that has not been listed.
TEST(ContentViewModelTest, CompressAllTakesTheItemsInOrderAndTheLoadedRows) {
    clearSettings();
    World world;
    world.items = {makeItem(folderB, "B", 20), makeItem(folderA, "A", 10)};
    auto model = world.makeModel();
    const auto rows = std::make_shared<const scanning::DisplayRows>(1);
    model->scanState().setFolderChildren(folderA, rows);
    const auto input = model->compressAllInput();
    ASSERT_EQ(input.items.size(), 2U);
    EXPECT_EQ(input.items[0].itemID, folderB);
    EXPECT_EQ(input.items[1].itemID, folderA);
    // Compares the pointers, so the rows are shared with the scan state and not copied.
    EXPECT_EQ(input.folderChildren(folderA), rows);
    EXPECT_EQ(input.folderChildren(folderB), nullptr);
    // Still null because the window was never shown and no refresh has built the rows.
    EXPECT_EQ(input.displayRowsCache, nullptr);
}

// Follows the guidance through registering a folder, a starting scan, its progress and its end.
// The running signal count shows that each of these steps signals exactly once.
TEST(ContentViewModelTest, GuidanceIsRebuiltAndSignalledOnlyWhenItDiffers) {
    clearSettings();
    World world;
    *world.passOnRecord = true;
    auto model = world.makeModel();
    EXPECT_EQ(model->guidance().state, GuidanceState{GuidanceState::NoRegistrations{}});
    QSignalSpy changed(model.get(), &ContentViewModel::guidanceChanged);
    model->setSearchQuery("x");  // not an input of the guidance
    // Editing the search text changes the rows but not the advice, so no signal may follow.
    EXPECT_EQ(changed.count(), 0);
    world.items = {makeItem(folderA, "A", 10)};
    model->reloadItems();
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(model->guidance().state, GuidanceState{GuidanceState::AllCompressed{0}});
    auto* activity = new scanning::ScanActivity(model.get());
    // Set before the activity is attached, so name and activity reach the guidance as a single
    // change.
    activity->setFolderName("A");
    model->scanState().setScanActivity(activity);
    EXPECT_EQ(changed.count(), 2);
    // Progress on an activity that is already attached must come through by itself, without being
    // set again.
    activity->setPhase(scanning::ScanActivity::Phase::inspecting(3, 9));
    EXPECT_EQ(changed.count(), 3);
    const auto* scanning = std::get_if<GuidanceState::Scanning>(&model->guidance().state.value);
    // get_if gives null for any other state, so the assertion stops the test before the progress
    // is read.
    ASSERT_NE(scanning, nullptr);
    EXPECT_EQ(scanning->progress.phase, GuidanceScanProgress::Phase(GuidanceScanProgress::Inspecting{3, 9}));
    // Detached before the delete, as the scan state holds a plain pointer. The model is also its
    // QObject parent, and deleting a child removes it from the parent, so it is not freed twice.
    model->scanState().setScanActivity(nullptr);
    delete activity;
    EXPECT_EQ(changed.count(), 4);
}

}  // namespace
