/*
 * Drives the preset sheet with simulated clicks and key presses over a temporary folder tree, and
 * checks the labels, badges, buttons and registered items that result. The fixture supplies the
 * tree and a parent window, and its open() builds a sheet with a factory that makes the scan model
 * for an inspected preset. Sizes and scans may finish after the call that starts them, so a test
 * creates its files first, opens the sheet, then waits on the model's state before it reads
 * widgets. Moves between list and detail page are followed through detailView(), which is null
 * once the page has gone. The last test holds a scan at a blocking checker to look at the page
 * while it is still scanning.
 */
#include "views/tools/WizardSheet.h"

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "registration/RegistrationCoordinator.h"
#include "views/support/EventWait.h"
#include "views/tools/ScratchStore.h"
#include "views/tools/WizardCandidateTableModel.h"
#include "views/tools/WizardFolderSize.h"
#include "views/tools/WizardPresetDetailView.h"
#include "views/tools/WizardPresetRow.h"
#include "views/tools/WizardScanModel.h"
#include "views/tools/WizardSheetModel.h"

#include "registration/TreeBuilder.h"
#include "views/support/Screenshot.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tolvane::views {
namespace {

// Gives the waits in this file one shared limit. Callers wrap it in ASSERT_TRUE where the next
// lines would otherwise read state that has not arrived yet.
template <typename Predicate>
bool waitFor(Predicate done) {
    return testing::waitFor(done, 10000);
}

// Declaration order matters here. `window` is the last member, so it is destroyed first and takes
// any remaining child sheet with it, while the tree and the store base, whose context the sheet's
// model uses, still exist.
class WizardSheetTest : public ::testing::Test, protected testing::ScratchStore {
protected:
    testing::TreeBuilder tree;
    // Initialised from `tree`, which must therefore stay declared above it. canonical() resolves
    // symbolic links in the temporary root, and throws if the root does not exist.
    std::filesystem::path home = std::filesystem::canonical(tree.root());
    QWidget window;

    WizardSheetTest() { window.resize(900, 700); }

    // The size is set by resizing, not by writing, so the content is irrelevant to the tests:
    // bytes added by the growth read as zeros.
    std::filesystem::path file(const std::string& relative, std::uint64_t size) {
        const auto path = tree.file(relative);
        std::filesystem::resize_file(path, size);
        // Must come after the resize, which itself moves the modification time to now and would
        // make the file too recent for the page's age limit.
        testing::TreeBuilder::setModified(path, 1'600'000'000);  // 2020: older than any age limit
        return path;
    }

    // The sheet over `window`, with the presets under the test's home.
    WizardSheet* open() {
        const std::string homeText = home.native();
        // Captures the home text by value, because the sheet may call the factory after open() has
        // returned and its locals are gone.
        auto factory = [homeText](const WizardPreset& preset, models::ModelContext& scanContext,
                                  std::function<void(int)> onRegistered) {
            // The fixed checker keeps the compressed-or-not answer the same for each file of the
            // tree. The home text is what lets messages show a path as ~/Library/Caches instead of
            // the temporary root.
            return std::make_unique<WizardScanModel>(
                preset, scanContext, std::move(onRegistered),
                WizardScanModel::searcherChecking(registration::alwaysNotCompressed), homeText);
        };
        // The sheet is a child of `window` and also deletes itself when closed. The returned
        // pointer must not be used once a close has been processed by the event loop.
        auto* sheet = new WizardSheet(
            std::make_unique<WizardSheetModel>(context, WizardPreset::all(home), &wizardFolderSize), factory, &window);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        window.show();
        sheet->open();
        return sheet;
    }

    // Returns null when no row carries the id, so an id passed by a test that dereferences the
    // result directly has to be one that WizardPreset::all provides.
    static WizardPresetRow* row(WizardSheet& sheet, const std::string& id) {
        for (WizardPresetRow* row : sheet.rows()) {
            if (row->preset().id == id) {
                return row;
            }
        }
        return nullptr;
    }
};

TEST_F(WizardSheetTest, ListShowsPresenceSizesAndRegistersAWholeFolder) {
    file("Downloads/setup.pkg", 999);
    file("Library/Logs/app.log", 2'500'000);
    WizardSheet* sheet = open();
    WizardPresetRow* downloads = row(*sheet, "downloads");
    WizardPresetRow* logs = row(*sheet, "logs");
    WizardPresetRow* loops = row(*sheet, "garageband");
    ASSERT_TRUE(downloads && logs && loops);
    // Two entries, one for each folder made above. A preset whose folder is absent adds no size,
    // so waiting for one entry per row would never end.
    ASSERT_TRUE(waitFor([&] { return sheet->model().presetSizes().size() == 2; }));
    // Sizes use decimal units: 999 stays in bytes, and 2,500,000 / 1,000,000 gives 2.5 MB below.
    EXPECT_EQ(downloads->sizeLabel()->text(), "999 B");
    EXPECT_EQ(logs->sizeLabel()->text(), "2.5 MB");
    EXPECT_TRUE(loops->missingBadge()->isVisible());
    EXPECT_EQ(loops->sizeLabel()->text(), "—");
    EXPECT_FALSE(loops->inspectButton()->isEnabled());
    EXPECT_FALSE(loops->registerAllButton()->isEnabled());
    EXPECT_FALSE(downloads->missingBadge()->isVisible());
    EXPECT_TRUE(downloads->registerAllButton()->isEnabled());
    EXPECT_FALSE(sheet->toastLabel()->isVisible());
    testsupport::saveScreenshot(sheet, "WizardSheetTest", "list");

    QTest::mouseClick(downloads->registerAllButton(), Qt::LeftButton);
    // Read without a wait: the row and the toast are already updated when mouseClick returns.
    EXPECT_EQ(sheet->toastLabel()->text(), "登録しました: Downloads");
    EXPECT_TRUE(sheet->toastLabel()->isVisible());
    EXPECT_TRUE(downloads->registeredBadge()->isVisible());
    EXPECT_FALSE(downloads->registerAllButton()->isEnabled());
    // Registering the whole folder switches off only the action that would repeat it; looking
    // inside stays possible.
    EXPECT_TRUE(downloads->inspectButton()->isEnabled());
    testsupport::saveScreenshot(sheet, "WizardSheetTest", "registered");

    // A folder that disappears while the sheet is open: missing on the next refresh.
    std::filesystem::remove_all(home / "Library/Logs");
    // The click itself is the refresh. The folder is gone by the time it is handled, so the row
    // turns to missing instead of registered.
    QTest::mouseClick(logs->registerAllButton(), Qt::LeftButton);
    EXPECT_TRUE(logs->missingBadge()->isVisible());
    EXPECT_FALSE(logs->registerAllButton()->isEnabled());
    // The size measured earlier is kept, unlike the dash of a folder that was missing from the
    // start.
    EXPECT_EQ(logs->sizeLabel()->text(), "2.5 MB");

    // QPointer turns null when the sheet is destroyed. Deletion on close is deferred to the event
    // loop, hence the wait and not a direct check.
    QPointer<WizardSheet> guard(sheet);
    QTest::mouseClick(sheet->closeButton(), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return guard.isNull(); }));
}

TEST_F(WizardSheetTest, DetailPageShowsAtMost200RowsAndRegistersTheSelection) {
    for (int i = 0; i < 250; ++i) {
        // Sizes run from 65,536 for app0 to 314,536 for app249. The smallest is exactly 64 KB, so
        // it is not below the limit the page states, and no two are equal, which leaves a sort by
        // size only one possible order.
        file("Library/Logs/app" + std::to_string(i) + ".log", 65536 + static_cast<std::uint64_t>(i) * 1000);
    }
    WizardSheet* sheet = open();
    QTest::mouseClick(row(*sheet, "logs")->inspectButton(), Qt::LeftButton);
    WizardPresetDetailView* page = sheet->detailView();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(sheet->backButton()->isVisible());
    // All three conditions are needed: a scan that has not begun is not scanning either, and a
    // candidate count alone could be reached before the scan has finished.
    ASSERT_TRUE(waitFor(
        [&] { return page->isVisible() && !page->scan().isScanning() && page->scan().candidates().size() == 250; }));
    // The limit of 200 applies to the rows shown; the scan model still holds all 250 candidates.
    EXPECT_EQ(page->footerLabel()->text(), "0 件 選択中 / 表示 200 件（最大 200）");
    EXPECT_EQ(page->table()->model()->rowCount(), 200);
    // The first order is largest first, and app249 is the largest file.
    EXPECT_EQ(page->table()->model()->index(0, WizardCandidateTableModel::name).data().toString(), "app249.log");
    EXPECT_EQ(page->scanButton()->text(), "再スキャン");
    EXPECT_TRUE(page->selectAllButton()->isEnabled());
    EXPECT_FALSE(page->clearSelectionButton()->isEnabled());
    EXPECT_FALSE(page->registerButton()->isEnabled());
    EXPECT_FALSE(page->emptyState()->isVisible());
    EXPECT_EQ(page->agePicker()->currentText(), "30 日以上前");
    // This preset has an extension filter, ticked from the start. The caches preset in a later
    // test has none, and there the accessor returns null.
    ASSERT_NE(page->extensionFilter(), nullptr);
    EXPECT_TRUE(page->extensionFilter()->isChecked());
    // At the sheet's default size every column, "場所" last, is on screen.
    {
        QHeaderView* columns = page->table()->horizontalHeader();
        const int location = WizardCandidateTableModel::location;
        EXPECT_EQ(columns->visualIndex(location), WizardCandidateTableModel::columnCount_ - 1);
        EXPECT_LE(columns->sectionViewportPosition(location) + columns->sectionSize(location),
                  page->table()->viewport()->width());
        EXPECT_GE(columns->sectionSize(location), 160);
        EXPECT_GE(columns->sectionSize(WizardCandidateTableModel::name), 220);
        testsupport::saveScreenshotAsShown(sheet, "WizardSheetTest", "detail-default-size");
    }
    testsupport::saveScreenshot(sheet, "WizardSheetTest", "detail");

    // The size header toggles to smallest first.
    QHeaderView* header = page->table()->horizontalHeader();
    // Aims 10 pixels inside the section, away from its edge, where a press could be taken as the
    // start of a column resize instead of a sort.
    QTest::mouseClick(
        header->viewport(), Qt::LeftButton, {},
        QPoint(header->sectionViewportPosition(WizardCandidateTableModel::size) + 10, header->height() / 2));
    // app0 is the smallest of the 250 and so was not among the 200 largest. Its appearance shows
    // that the limit is applied after sorting all candidates, not to the rows shown before.
    EXPECT_EQ(page->table()->model()->index(0, WizardCandidateTableModel::name).data().toString(), "app0.log");

    // Selects the rows shown, so the count becomes 200 and not 250.
    QTest::mouseClick(page->selectAllButton(), Qt::LeftButton);
    EXPECT_EQ(page->footerLabel()->text(), "200 件 選択中 / 表示 200 件（最大 200）");
    EXPECT_TRUE(page->registerButton()->isEnabled());
    EXPECT_EQ(page->table()->model()->index(0, WizardCandidateTableModel::name).data(Qt::CheckStateRole).toInt(),
              Qt::Checked);
    QApplication::processEvents();
    testsupport::saveScreenshot(sheet, "WizardSheetTest", "detail-selected");

    // The selection model and the check boxes must agree, since the footer, the check state and
    // the registration are all expected to describe the same set.
    EXPECT_EQ(page->table()->selectionModel()->selectedRows().size(), 200);

    // A click on a row (here on its check box) takes it out, and puts it back.
    const QRect first = page->table()->visualRect(page->table()->model()->index(0, WizardCandidateTableModel::name));
    // Eight pixels in from the left edge and halfway down lands on the check box. A count of 199
    // also shows that the click toggled the row once; if box and row both reacted, they would
    // cancel out and leave 200.
    QTest::mouseClick(page->table()->viewport(), Qt::LeftButton, {}, first.topLeft() + QPoint(8, first.height() / 2));
    EXPECT_EQ(page->footerLabel()->text(), "199 件 選択中 / 表示 200 件（最大 200）");
    EXPECT_EQ(page->table()->model()->index(0, WizardCandidateTableModel::name).data(Qt::CheckStateRole).toInt(),
              Qt::Unchecked);
    // The same toggle from another column: the size cell of the second row takes it out, 199 to
    // 198, and a second click returns it.
    const QRect second = page->table()->visualRect(page->table()->model()->index(1, WizardCandidateTableModel::size));
    QTest::mouseClick(page->table()->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(page->footerLabel()->text(), "198 件 選択中 / 表示 200 件（最大 200）");
    QTest::mouseClick(page->table()->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(page->footerLabel()->text(), "199 件 選択中 / 表示 200 件（最大 200）");
    EXPECT_EQ(page->table()->selectionModel()->selectedRows().size(), 199);

    // Return presses the default button: the files are registered and the
    // list comes back with the count.
    QTest::keyClick(page->table(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return sheet->detailView() == nullptr; }));
    EXPECT_EQ(sheet->toastLabel()->text(), "ユーザー Logs から 199 件を登録しました");
    // Registering single files, even nearly all that are shown, does not mark the preset's folder
    // itself as registered.
    EXPECT_FALSE(sheet->model().isRegistered("logs"));
    // A second context on the same container reads what was stored, rather than what the test's
    // own context may hold in memory.
    models::ModelContext fresh(*container);
    EXPECT_EQ(fresh.fetch<models::RegisteredItem>().size(), 199u);
    sheet->close();
}

TEST_F(WizardSheetTest, ThreeFilesOfWhichOneIsNewReportOne) {
    const auto a = file("Downloads/a.pkg", 70000);
    const auto b = file("Downloads/b.pkg", 70000);
    file("Downloads/in/c.pkg", 70000);
    // Set up before the sheet opens: b is registered by itself and c is covered by its folder,
    // which leaves a as the only new file.
    const registration::RegistrationCoordinator coordinator;
    (void)coordinator.registerPlace(b, registration::ItemKind::file, false, context);
    (void)coordinator.registerPlace(home / "Downloads/in", registration::ItemKind::folder, true, context);
    WizardSheet* sheet = open();
    QTest::mouseClick(row(*sheet, "downloads")->inspectButton(), Qt::LeftButton);
    WizardPresetDetailView* page = sheet->detailView();
    // All three are still listed, so what is already registered is sorted out at registration and
    // not by the scan. Three are selected and the toast counts one.
    ASSERT_TRUE(waitFor([&] { return page->scan().candidates().size() == 3 && !page->scan().isScanning(); }));
    QTest::mouseClick(page->selectAllButton(), Qt::LeftButton);
    QTest::mouseClick(page->registerButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return sheet->detailView() == nullptr; }));
    EXPECT_EQ(sheet->toastLabel()->text(), "Downloads から 1 件を登録しました");
    (void)a;
    sheet->close();
}

TEST_F(WizardSheetTest, AnEmptyPageDisablesItsActions) {
    // The folder exists but its only file, at 100 bytes, is under the 64 KB limit, so the scan
    // succeeds with nothing to list.
    file("Library/Caches/small.bin", 100);
    WizardSheet* sheet = open();
    QTest::mouseClick(row(*sheet, "caches")->inspectButton(), Qt::LeftButton);
    WizardPresetDetailView* page = sheet->detailView();
    ASSERT_TRUE(waitFor([&] { return page->isVisible() && !page->scan().isScanning(); }));
    EXPECT_EQ(page->extensionFilter(), nullptr);
    EXPECT_TRUE(page->emptyState()->isVisible());
    EXPECT_EQ(page->emptyStateSentence()->text(), "64 KB 未満のファイルや既圧縮ファイルは除外されています。");
    EXPECT_FALSE(page->selectAllButton()->isEnabled());
    EXPECT_FALSE(page->registerButton()->isEnabled());
    EXPECT_EQ(page->footerLabel()->text(), "0 件 選択中 / 表示 0 件（最大 200）");
    testsupport::saveScreenshot(sheet, "WizardSheetTest", "detail-empty");

    // The folder disappears: a rescan shows the missing-folder message.
    std::filesystem::remove_all(home / "Library/Caches");
    // Starts the scan on the model directly, and processEvents() then lets the page catch up. The
    // error takes the place of the empty state, which has to be hidden again.
    page->scan().startScan();
    QApplication::processEvents();
    EXPECT_FALSE(page->scanButton()->isEnabled());
    EXPECT_FALSE(page->emptyState()->isVisible());
    EXPECT_EQ(page->scan().scanError(), "対象フォルダが見つかりません: ~/Library/Caches");
    testsupport::saveScreenshot(sheet, "WizardSheetTest", "detail-missing");

    QTest::mouseClick(sheet->backButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return sheet->detailView() == nullptr; }));
    EXPECT_FALSE(sheet->backButton()->isVisible());
    sheet->close();
}

}  // namespace
}  // namespace tolvane::views

namespace tolvane::views {
namespace {

// Files that wait in the scan until the test lets them through.
struct SlowChecker {
    // Shared, because the checker's closure copies the pointer and may outlive this struct. It
    // also lets a const SlowChecker be opened, since const covers the pointer and not the flag.
    std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(false);
    registration::FileSystemSearcher::CompressionChecker checker() const {
        // Copies the pointer into the closure by name; a plain use of the member would capture
        // `this` and tie the closure to the struct's lifetime.
        return [open = open](const std::filesystem::path&) {
            while (!open->load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return false;
        };
    }
};

TEST_F(WizardSheetTest, MinimisingTheWindowDuringADetailScanNeitherStopsNorEmptiesIt) {
    file("Downloads/a.pkg", 70000);
    file("Downloads/b.pkg", 70000);
    const SlowChecker slow;
    const std::string homeText = home.native();
    // Repeats the set-up of open() with the blocking checker, because open() has its checker built
    // in.
    auto factory = [homeText, checker = slow.checker()](const WizardPreset& preset, models::ModelContext& scanContext,
                                                        std::function<void(int)> onRegistered) {
        return std::make_unique<WizardScanModel>(preset, scanContext, std::move(onRegistered),
                                                 WizardScanModel::searcherChecking(checker), homeText);
    };
    auto* sheet = new WizardSheet(
        std::make_unique<WizardSheetModel>(context, WizardPreset::all(home), &wizardFolderSize), factory, &window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    window.show();
    sheet->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    QTest::mouseClick(row(*sheet, "downloads")->inspectButton(), Qt::LeftButton);
    WizardPresetDetailView* page = sheet->detailView();
    // No race with a quick scan: the files cannot pass the checker until the flag is set, so the
    // scanning state holds.
    ASSERT_TRUE(waitFor([&] { return page->scan().isScanning(); }));

    // The sheet minimised with its window: the page is hidden, its scan goes on.
    bool hidden = false;
    // Records that the page was hidden and returns false, so that the event still reaches the page
    // and its own handling is what gets tested.
    struct HideSpy : QObject {
        bool* hidden;
        explicit HideSpy(bool* seen) : hidden(seen) {}
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Hide) {
                *hidden = true;
            }
            return false;
        }
    } spy(&hidden);
    page->installEventFilter(&spy);
    sheet->setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(waitFor([&] { return hidden; }));
    // Has to be checked before the flag is released. With the files still held, only a scan
    // stopped by the hiding could have ended by now.
    EXPECT_TRUE(page->scan().isScanning());
    slow.open->store(true);
    sheet->setWindowState(Qt::WindowNoState);
    ASSERT_TRUE(waitFor([&] { return !page->scan().isScanning(); }));
    page->removeEventFilter(&spy);
    // Both files arrive although they were let through around the time the page was hidden, so the
    // results were not dropped either.
    EXPECT_EQ(page->scan().candidates().size(), 2U);
    EXPECT_FALSE(page->emptyState()->isVisible());
    sheet->close();
}

}  // namespace
}  // namespace tolvane::views
