// The main window's space figures after a run, as the application assembles
// the window: what a run found out stays true when the user rescans.

#include "compression/batch/FakeCompressor.h"
#include "registration/FolderSummaryStore.h"
#include "views/main/AssembledWindowFixture.h"
#include "views/main/BottomActionBar.h"
#include "views/main/ContentTable.h"
#include "views/main/ContentView.h"
#include "views/main/ContentViewModel.h"
#include "views/main/MainTableModel.h"
#include "views/main/MainTableView.h"
#include "views/main/MainWindow.h"
#include "views/main/TableColumns.h"
#include "views/main/TolvaneApplication.h"
#include "views/main/WindowMode.h"
#include "views/shared/RatioDisplayMode.h"
#include "views/shared/SettingsNotifier.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <variant>

namespace tolvane::views {
namespace {

using Status = compression::FileCompressionStatus::Kind;

using testing::processUntil;
using Engine = compression::testing::FakeCompressor::Behaviour;

// Runs a compression through the assembled window with a scripted engine, then rescans and checks
// that the figures still reflect the run. Each test starts a session with its engine, registers a
// folder of three files, waits for the scan, compresses through the action bar and triggers the
// menu's rescan. Rows, status cache, guidance and stored summaries are then compared with what the
// engine did. A session must be started before the helpers are used, because they work on its
// window and view.
class AssembledWindowFigures : public testing::AssembledWindowFixture {
protected:
    // Hides the base start and forwards to it. The factory captures the engine by value, since it
    // is kept in the session's seams after this call returns.
    void start(Engine engine) {
        AssembledWindowFixture::start({.makeCompressor = [engine]() -> std::unique_ptr<compression::FileCompressing> {
            return std::make_unique<compression::testing::FakeCompressor>(engine);
        }});
    }

    // Selects the row and waits for the bar to count exactly `count` compressible files before
    // clicking, because the bar follows the selection through the event loop. It returns once no
    // run is active and the progress object is gone, so the run's results can be checked. The
    // ASSERTs leave only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
    void compressFolder(const std::string& rowID, int count) {
        view->contentTable()->table()->setSelectedIDs(RowIDSet{rowID});
        ASSERT_TRUE(processUntil([&] { return view->bottomActionBar()->values().compressableCount == count; }));
        view->bottomActionBar()->compressButton()->click();
        ASSERT_TRUE(processUntil([&] {
            return view->model()->operations().activeRunCount() == 0 &&
                   view->model()->operations().operationProgress() == nullptr;
        }));
    }

    // "一覧を更新", as the user chooses it from the menu.
    void rescan() {
        for (QAction* action : window->findChildren<QAction*>()) {
            if (action->text() == QStringLiteral("一覧を更新")) {
                action->trigger();
                return;
            }
        }
        FAIL() << "no 一覧を更新 command";
    }
};

TEST_F(AssembledWindowFigures, FilesARunFoundIncompressibleStaySoAfterARescan) {
    ASSERT_NO_FATAL_FAILURE(start([](const std::filesystem::path& url, compression::BatchOperationKind) {
        throw compression::FileCompressionError(compression::FileCompressionError::Kind::compressionDidNotReduceSize,
                                                url);
        // Never reached, but it gives the lambda its return type; with only the throw it would be
        // deduced as void and not fit Engine.
        return compression::CompressionResult{};
    }));
    registerFolder(3);
    const scanning::DisplayRow* folder = scannedFolder(3);
    ASSERT_NE(folder, nullptr);
    const std::string rowID(folder->id());
    // The ids are copied out because the rows they come from are replaced as the window redraws.
    std::vector<std::string> fileIDs;
    for (const scanning::DisplayRow& file : *folder->children()) {
        fileIDs.emplace_back(file.id());
    }
    ASSERT_EQ(fileIDs.size(), 3U);
    ASSERT_NO_FATAL_FAILURE(compressFolder(rowID, 3));
    ASSERT_TRUE(processUntil([&] { return view->bottomActionBar()->values().compressableCount == 0; }));

    ASSERT_NO_FATAL_FAILURE(rescan());
    scanning::FileStatusCache& cache = view->model()->cache();
    ASSERT_TRUE(processUntil([&] {
        // Accepts whichever status is loaded; the kind is checked per file below, so a wrong one
        // fails with its id instead of as a timeout.
        return std::all_of(fileIDs.begin(), fileIDs.end(),
                           [&](const std::string& id) { return cache.entry(id).isLoaded(); });
    }));
    folder = scannedFolder(3);
    ASSERT_NE(folder, nullptr);
    for (const std::string& id : fileIDs) {
        EXPECT_TRUE(cache.entry(id).isLoaded(Status::incompressible)) << id;
    }
    EXPECT_EQ(folder->folderAggregate()->incompressibleCount, 3);
    EXPECT_EQ(folder->folderAggregate()->compressableCount, 0);
    EXPECT_EQ(view->bottomActionBar()->values().compressableCount, 0);
    // The guidance counts files that cannot shrink as done: nothing is left to compress, though no
    // file was made smaller.
    EXPECT_TRUE(std::holds_alternative<GuidanceState::AllCompressed>(view->model()->guidance().state.value));
}

TEST_F(AssembledWindowFigures, AFolderShowsItsTotalsAfterTheRunWhenItsFilesAreListedAgain) {
    // An engine that frees all but the first block of each file, as the
    // disk sees it.
    const Engine engine = [](const std::filesystem::path& url, compression::BatchOperationKind) {
        const int fd = ::open(url.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(fd, 0) << url;
        // Punching a hole requires KEEP_SIZE, so the length stays 20000 while the blocks go. The
        // range runs from 4096 to 24096, past the end of the file, so that its partly filled last
        // block is freed too.
        EXPECT_EQ(::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 4096, kFileSize), 0) << url;
        struct stat st {};
        EXPECT_EQ(::fstat(fd, &st), 0);
        ::close(fd);
        // st_blocks counts units of 512 bytes whatever the file system's block size: one remaining
        // 4096-byte block is 8 units, 8 * 512 = 4096.
        return compression::CompressionResult{url, static_cast<std::int64_t>(kFileSize), st.st_blocks * 512,
                                              codec::CompressionType::lzfseRsrc};
    };
    ASSERT_NO_FATAL_FAILURE(start(engine));
    const auto folderPath = registerFolder(3);
    ASSERT_NE(scannedFolder(3), nullptr);
    const registration::FolderSummaryStore store;
    // Waits for the thread pool first, so a save queued there has finished before the store is
    // read. The result is empty unless exactly one folder is saved, and an empty one never equals
    // a total in the comparison below.
    const auto storedPhysical = [&]() -> std::optional<std::uint64_t> {
        QThreadPool::globalInstance()->waitForDone();
        const auto saved = store.load();
        if (saved.size() != 1) {
            return std::nullopt;
        }
        return saved.begin()->second.totalPhysical;
    };
    // The total from before the run must be on disk before the session ends, as it is the baseline
    // for everything that follows.
    ASSERT_TRUE(processUntil([&] { return storedPhysical().has_value(); }));
    const std::uint64_t physicalBefore = *storedPhysical();

    // The next launch remembers the totals from before the run.
    session.reset();
    // The data folder is unchanged, so the registered folder comes back without being registered
    // again.
    ASSERT_NO_FATAL_FAILURE(start(engine));
    const scanning::DisplayRow* folder = scannedFolder(3);
    ASSERT_NE(folder, nullptr);
    ASSERT_NO_FATAL_FAILURE(compressFolder(std::string(folder->id()), 3));
    std::uint64_t physicalAfter = 0;
    ASSERT_TRUE(processUntil([&] {
        // Fetched anew in each round, since a redraw can replace the row an older pointer refers
        // to.
        folder = scannedFolder(3);
        // Being below the old total rules out figures from before the run; equality with the
        // stored total shows that the new one was saved as well.
        return folder != nullptr && folder->folderAggregate()->totalPhysical < physicalBefore &&
               storedPhysical() == folder->folderAggregate()->totalPhysical;
    })) << "the totals after the run are remembered";
    physicalAfter = folder->folderAggregate()->totalPhysical;
    // Physical over logical size. With 4096-byte blocks each file keeps one, so 3 * 4096 = 12288
    // over 60000 gives 0.2048.
    const double ratioAfter = static_cast<double>(physicalAfter) / static_cast<double>(3 * kFileSize);

    // Rescanned while its files cannot be listed, the row shows what it
    // remembers: the totals after the run.
    std::filesystem::remove_all(folderPath);
    ASSERT_NO_FATAL_FAILURE(rescan());
    ContentViewModel& model = *view->model();
    ASSERT_TRUE(processUntil([&] {
        const auto& rows = model.displayRowsCache();
        // A missing aggregate tells this row from the one drawn before the rescan, which still had
        // its files listed.
        return rows && rows->size() == 1 && !rows->front().folderAggregate() &&
               rows->front().previousSummary().has_value() && model.scanState().scanActivity() == nullptr &&
               !model.derivedScheduler().isDraining();
    }));
    EXPECT_EQ(model.displayRowsCache()->front().previousSummary()->totalPhysical, physicalAfter);
    const MainTableModel& table = view->contentTable()->table()->tableModel();
    EXPECT_EQ(table.data(table.index(0, static_cast<int>(TableColumn::ratio))).toString(),
              formatted(RatioDisplayMode::remaining, ratioAfter));
    // Guards the check above: if both ratios were formatted alike, a row showing an uncompressed
    // folder would pass it too.
    EXPECT_NE(formatted(RatioDisplayMode::remaining, ratioAfter), formatted(RatioDisplayMode::remaining, 1.0));
}

}  // namespace
}  // namespace tolvane::views
