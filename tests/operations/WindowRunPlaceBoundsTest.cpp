// A window run keeps to the registered places its files belong to: folders
// and files of a place swapped for links to folders outside it while the
// run goes on lead it nowhere. On a volume started as users start it.

#include "compression/FileCompressor.h"
#include "models/RegisteredItem.h"
#include "operations/HistoryTexts.h"
#include "operations/RunFixture.h"
#include "platform/Platform.h"
#include "registration/RegistrationCoordinator.h"
#include "scanning/ResolvedLocations.h"
#include "scanning/TopItemRef.h"
#include "support/LinkSwapRace.h"
#include "support/LoggedMessages.h"
#include "support/MountedVolume.h"

#include <algorithm>
#include <fstream>

namespace tolvane::operations {
namespace {

namespace fs = std::filesystem;
using Kind = ActiveOperation::Kind;
using compression::FileCompressionError;
using testsupport::compressibleText;
using testsupport::LinkSwapTree;

class WindowRunPlaceBounds : public testing::RunFixture {
protected:
    // Registers the folder `place` as the user does; `itemID` is then the id
    // its rows carry.
    void registerPlace(const fs::path& place, std::string& itemID) {
        const auto decision = registration::RegistrationCoordinator().registerPlace(
            place, registration::ItemKind::folder, true, container->mainContext());
        ASSERT_TRUE(std::holds_alternative<registration::WillRegister>(decision));
        const auto items = container->mainContext().fetch<models::RegisteredItem>();
        ASSERT_EQ(items.size(), 1u);
        itemID = scanning::TopItemRef::fromItem(*items.front()).itemID;
    }
};

TEST_F(WindowRunPlaceBounds, FoldersAndFilesSwappedForLinksToOutsideLeadTheRunNowhere) {
    TOLVANE_REQUIRE_FUSE();
    testsupport::MountedVolume volume;
    const LinkSwapTree tree{volume.path() / "place", volume.path() / "outside"};
    const fs::path& place = tree.place;
    tree.make();
    std::string itemID;
    ASSERT_NO_FATAL_FAILURE(registerPlace(place, itemID));

    // Half the outside files compressed: a compression led outside would
    // change the others, a decompression these.
    compression::FileCompressor engine;
    for (int i = 0; i < LinkSwapTree::folders; ++i) {
        for (int k = 0; k < LinkSwapTree::files; k += 2) {
            (void)engine.compress(tree.outside / LinkSwapTree::folderName(i) / LinkSwapTree::fileName(k));
        }
    }
    const auto canaries = tree.snapshotOutside();

    OperationController runs(realEngineEnvironment());
    const std::set<std::string> reasons{
        batchFailureReasonText(FileCompressionError(FileCompressionError::Kind::fileChangedDuringOperation, place)),
        batchFailureReasonText(FileCompressionError(FileCompressionError::Kind::fileNotFound, place))};

    long swapsInAll = 0;
    std::vector<scanning::DisplayRow> rows;
    // Three compressions of new files, then a decompression of the last.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        const Kind kind = round < 3 ? Kind::compress : Kind::decompress;
        if (kind == Kind::compress) {
            rows.clear();
        }
        for (int i = 0; i < LinkSwapTree::folders && kind == Kind::compress; ++i) {
            for (int k = 0; k < LinkSwapTree::files; ++k) {
                const fs::path file = place / LinkSwapTree::folderName(i) / LinkSwapTree::fileName(k);
                fs::remove(file);
                const std::string text = compressibleText(600, round * 1000 + i * 100 + k);
                std::ofstream(file, std::ios::binary) << text;
                rows.push_back(testing::fileRow(file, text.size(), itemID));
            }
        }
        testsupport::LinkSwapper swapper(tree);
        runs.setOperationProgress(nullptr);
        runs.startOperation(kind, rows);
        const auto progress = runs.operationProgress();
        const bool done = testing::processUntil([&] { return runs.activeRunCount() == 0; });
        swapsInAll += swapper.stop();
        ASSERT_TRUE(done);

        // Every file is done, or left for the reason of a file whose path
        // led elsewhere when it was reached.
        EXPECT_EQ(progress->current(), progress->total());
        EXPECT_EQ(progress->total(), LinkSwapTree::folders * LinkSwapTree::files);
        EXPECT_LT(progress->failures().size(), rows.size());
        if (kind == Kind::compress) {
            EXPECT_GT(progress->bytesSavedSoFar(), 0);
        }
        for (const auto& failure : progress->failures()) {
            EXPECT_TRUE(reasons.contains(failure.reason)) << failure.fileName << ": " << failure.reason;
        }
        testsupport::expectUnchanged(canaries);
    }
    EXPECT_GT(swapsInAll, 20);
}

TEST_F(WindowRunPlaceBounds, APlaceSwappedForALinkToOutsideReportsItsFilesAsGoneAndLeavesOutsideUntouched) {
    TOLVANE_REQUIRE_FUSE();
    testsupport::MountedVolume volume;
    const LinkSwapTree tree{volume.path() / "place", volume.path() / "outside"};
    tree.make();
    std::vector<scanning::DisplayRow> rows;
    // Resolved while the place was itself: the window keeps that location.
    std::string itemID;
    ASSERT_NO_FATAL_FAILURE(registerPlace(tree.place, itemID));
    compression::FileCompressor engine;
    for (int i = 0; i < LinkSwapTree::folders; ++i) {
        for (int k = 0; k < LinkSwapTree::files; ++k) {
            const fs::path file = tree.place / LinkSwapTree::folderName(i) / LinkSwapTree::fileName(k);
            const std::string text = compressibleText(600, i * 100 + k);
            std::ofstream(file, std::ios::binary) << text;
            rows.push_back(testing::fileRow(file, text.size(), itemID));
            if (k % 2 == 0) {
                (void)engine.compress(tree.outside / LinkSwapTree::folderName(i) / LinkSwapTree::fileName(k));
            }
        }
    }
    fs::rename(tree.place, volume.path() / "place.real");
    fs::create_directory_symlink(tree.outside, tree.place);
    const auto outside = tree.snapshotOutside();
    const auto moved = LinkSwapTree{volume.path() / "place.real", volume.path() / "place.real"}.snapshotOutside();

    OperationController runs(realEngineEnvironment());
    const std::string goneReason =
        batchFailureReasonText(FileCompressionError(FileCompressionError::Kind::fileNotFound, tree.place));
    // With the location resolved before the swap, then resolved anew.
    for (const bool resolvedBefore : {true, false}) {
        for (const Kind kind : {Kind::compress, Kind::decompress}) {
            SCOPED_TRACE(std::string(resolvedBefore ? "resolved before" : "resolved anew") +
                         (kind == Kind::compress ? ", compress" : ", decompress"));
            if (!resolvedBefore) {
                scanning::clearResolvedURLCache();
            }
            support::clearLogEntries();
            runs.setOperationProgress(nullptr);
            runs.startOperation(kind, rows);
            const auto progress = runs.operationProgress();
            ASSERT_TRUE(testing::processUntil([&] { return runs.activeRunCount() == 0; }));

            // Every file is reported as a file that is gone is: listed with
            // that reason, nothing done.
            EXPECT_EQ(progress->current(), progress->total());
            EXPECT_EQ(progress->total(), static_cast<std::int64_t>(rows.size()));
            EXPECT_EQ(progress->bytesSavedSoFar(), 0);
            EXPECT_EQ(progress->failures().size(), rows.size());
            for (const auto& failure : progress->failures()) {
                EXPECT_EQ(failure.reason, goneReason) << failure.fileName;
            }
            const auto logged = testsupport::loggedMessages(support::LogCategory::ui);
            EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                                    [](const std::string& line) { return line.starts_with("place open failed for"); }),
                      1);
            testsupport::expectUnchanged(outside);
            testsupport::expectUnchanged(moved);
        }
    }
}

}  // namespace
}  // namespace tolvane::operations
