// The model over the real store, a real folder on disk, the real folder
// load and the real computation: rows and totals appear, the folder totals
// are written after the pass and read back at the next showing.

#include "views/main/ContentViewModel.h"

#include "ContentModelFakes.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/Uuid.h"
#include "registration/FolderSummaryStore.h"
#include "registration/SecurityScopedBookmark.h"
#include "support/ScratchDirectory.h"

#include <QSettings>
#include <QSignalSpy>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tolvane;
using namespace tolvane::views;
using namespace tolvane::views::testing;

namespace {

TEST(ContentViewStoreTest, RowsAndTotalsAppearAndTheFolderTotalsSurviveTheWindow) {
    // Clears the default settings so that values left by an earlier test cannot carry into this
    // one.
    QSettings().clear();
    testsupport::ScratchDirectory scratch;
    const auto folder = scratch / "Documents";
    std::filesystem::create_directories(folder);
    // Ten files of 5000 bytes, each filled with its own letter from a to j, so no two have the
    // same contents. The expected totals below follow from this: 10 files and 10 × 5000 = 50000
    // bytes.
    for (int i = 0; i < 10; ++i) {
        std::ofstream(folder / ("note-" + std::to_string(i) + ".txt")) << std::string(5000, static_cast<char>('a' + i));
    }
    auto container = models::makeModelContainer(scratch / "store.sqlite");
    models::ModelContext context(*container);
    models::RegisteredItemFields fields;
    fields.id = models::makeUuid();
    fields.bookmark = registration::SecurityScopedBookmark::encode(folder);
    fields.kind = "folder";
    fields.includeSubfolders = true;
    fields.registeredAt = std::chrono::system_clock::now();
    fields.displayName = "Documents";
    context.insert(std::make_shared<models::RegisteredItem>(fields));
    context.save();
    // Taken now because fields.id is overwritten further down for the second registration; this
    // string keeps naming the first folder.
    const std::string id = standardItemID(fields.id);

    const registration::FolderSummaryStore store(scratch / "folder-summaries.json");
    World world;  // the gate's inputs only
    // Called once for each of the two models, so both work on the same cache, context, container
    // and summary file. The functions hold references to these locals, which therefore have to be
    // declared before the models and outlive them.
    auto environment = [&] {
        ContentModelEnvironment env;
        env.cache = &world.cache;
        env.runs = world.runServices();
        env.context = &context;
        env.container = container.get();
        env.makeGateModel = [&world] { return std::make_unique<CompressionGateModel>(world.gateInputs()); };
        env.loadSummaries = [&store] { return store.load(); };
        env.saveSummaries = [&store](const FolderSummaries& summaries, const std::set<std::string>& keep) {
            store.save(summaries, keep);
        };
        return env;
    };

    {
        ContentViewModel model(environment());
        // The registration is read while the model is constructed, before windowShown() starts
        // anything.
        ASSERT_EQ(model.items().size(), 1U);
        model.windowShown();
        // The folder has no entry at first, hence the test against end() before the entry is read.
        // Waiting for all ten files to be inspected and for the scan activity to be gone keeps the
        // exact totals below from being compared with a half-finished pass.
        ASSERT_TRUE(waitFor(
            [&] {
                const auto found = model.folderAggregateCache().find(id);
                return found != model.folderAggregateCache().end() && found->second.totalCount == 10 &&
                       found->second.inspectedCount() == 10 && model.scanState().scanActivity() == nullptr;
            },
            20000));
        ASSERT_NE(model.displayRowsCache(), nullptr);
        ASSERT_EQ(model.displayRowsCache()->size(), 1U);
        EXPECT_EQ(model.displayRowsCache()->front().displayName(), "Documents");
        EXPECT_EQ(model.derivedCompressableTotals().count, 10);
        EXPECT_EQ(model.derivedCompressableTotals().bytes, 50000U);
        // The self-check started at the showing is still running.
        EXPECT_EQ(model.guidance().state, (GuidanceState{GuidanceState::SelfCheckRunning{}}));
        // Polls the file itself, so this passes only once the totals can be read back from disk,
        // not merely when the model holds them.
        ASSERT_TRUE(waitFor([&] { return store.load().contains(id); }, 20000));
        EXPECT_FALSE(model.scanState().summarySavePending());

        // A second registration saved to the store reaches the model.
        QSignalSpy itemsChanged(&model, &ContentViewModel::itemsChanged);
        // The same fields are used again with a new identifier, so the second registration points
        // at the same folder through the same bookmark.
        fields.id = models::makeUuid();
        fields.displayName = "Other";
        // Five seconds later than the first registration: the newer item is expected at the front
        // of the list.
        fields.registeredAt += std::chrono::seconds(5);
        context.insert(std::make_shared<models::RegisteredItem>(fields));
        context.save();
        ASSERT_TRUE(waitFor([&] { return model.items().size() == 2; }));
        EXPECT_EQ(model.items().front()->displayName(), "Other");
        EXPECT_GE(itemsChanged.count(), 1);
    }
    // The block above has destroyed the first model; tasks still in the global pool end here,
    // before the file is read again.
    QThreadPool::globalInstance()->waitForDone();
    const auto saved = store.load();
    ASSERT_TRUE(saved.contains(id));
    EXPECT_EQ(saved.at(id).fileCount, 10);
    EXPECT_EQ(saved.at(id).compressableCount, 10);

    // Stands for the next showing of the window. The first model is gone, so the earlier totals
    // have to come from what the shared environment kept.
    ContentViewModel next(environment());
    next.windowShown();
    ASSERT_TRUE(waitFor([&] { return next.previousSummaries().contains(id); }));
    EXPECT_EQ(next.previousSummaries().at(id).fileCount, 10);
}

}  // namespace
