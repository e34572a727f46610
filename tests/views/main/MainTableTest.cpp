/*
 * Drives a real MainTableView on screen and checks how it keeps selection, expansion, sorting and
 * column layout while its rows are replaced, and how visible rows get inspected. Rows built by
 * makeRows go in through setRows; most cases then compare two records of the selection:
 * selectedIDs, which can name rows that are not shown, and Qt's selection model, which covers only
 * rows now in the model. The fixture holds the cache, the settings and a gate on which each
 * inspection waits. Cases that don't depend on inspection timing open the gate before makeView,
 * while the others keep it closed to hold rows in an unfinished state. TearDown opens it before
 * the view and the inspection go away.
 */
#include "views/main/MainTableView.h"

#include "MainTableTestRows.h"

#include "scanning/FileStatusCache.h"
#include "scanning/ScanningTestValues.h"
#include "views/main/CellInspection.h"
#include "views/main/MainTableModel.h"
#include "views/main/StatusPopover.h"
#include "views/main/TableColumnLayout.h"
#include "views/shared/FileRevealer.h"
#include "views/support/Screenshot.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QElapsedTimer>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace tolvane::views {
namespace {

using namespace scanning::testvalues;
using scanning::DisplayRow;
using scanning::DisplayRows;
using scanning::FileStatusEntry;
using scanning::SortColumn;

// QTest's QTRY_ macros report to QTest, not to GoogleTest: wait here instead.
template <typename Condition>
bool waitFor(const Condition& condition, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        // The condition is tested again after each pause and before the deadline is looked at, so
        // one that turns true during the last pause still counts as met.
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        // qWait runs the event loop, so queued results and timers are handled between two checks.
        // A plain sleep would block them and the condition might never turn true.
        QTest::qWait(5);
    }
    return true;
}

// Keeps only the paths of the latest call of each kind; a second call replaces the first one's
// paths.
class RecordingRevealer final : public FileRevealer {
public:
    void reveal(const std::vector<std::filesystem::path>& paths) override { revealed = paths; }
    void open(const std::vector<std::filesystem::path>& paths) override { opened = paths; }
    std::vector<std::filesystem::path> revealed;
    std::vector<std::filesystem::path> opened;
};

// An inspection that waits until the test lets it go.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by the mutex. It never goes back to false, so one release also lets through every
    // later call.
    bool open = false;
    // Counts calls that have arrived, including those still blocked. It is atomic because the test
    // thread reads it without taking the mutex.
    std::atomic<int> started = 0;
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        // Several inspections can be blocked at once, up to the maxRunning given to makeView, so
        // waking just one would leave the others hanging.
        changed.notify_all();
    }
    compression::FileCompressionInfo wait() {
        // Counted before blocking, so a test can see that an inspection has begun while the gate
        // still holds it.
        ++started;
        std::unique_lock lock(mutex);
        // The predicate makes this return at once when the gate is already open and ignores
        // spurious wakeups.
        changed.wait(lock, [this] { return open; });
        // Both sizes are 5000, the size that makeRows gives its files.
        return {compression::FileCompressionStatus::uncompressed(), 5000, 5000};
    }
};

class MainTableTest : public ::testing::Test {
protected:
    // The view is handed a reference to the inspection, so a test that calls this a second time
    // must reset the view first; otherwise the old inspection would be destroyed while the old
    // view still exists. A failed ASSERT in here leaves only this function, not the calling test.
    void makeView(int maxRunning = 4) {
        inspection = std::make_unique<CellInspection>(
            cache, [this](const std::filesystem::path&) { return gate.wait(); }, maxRunning);
        // The column layout is stored in the fixture's settings, which outlive the view, so a
        // second view in the same test starts from what the first one stored.
        view = std::make_unique<MainTableView>(cache, *inspection, revealer, ColumnLayoutStorage::in(settings));
        view->resize(900, 400);
        view->show();
        // Scroll positions, visible rows and click targets depend on a laid-out window, so nothing
        // goes on until it is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    // A view of `files` files in one expanded folder beside `topLevel`
    // items, with everything selected; returns the folder's index.
    QModelIndex showAllSelected(int files, int topLevel) {
        gate.release();
        makeView();
        view->setRows(makeRows(files, topLevel));
        const QModelIndex folderIndex = view->tableModel().index(0, 0);
        // Expanding has to come before selecting all, because select all takes only the rows that
        // show. With 40 files and 2 top-level items this selects 1 + 40 + 2 = 43 rows.
        view->expand(folderIndex);
        view->selectAll();
        return folderIndex;
    }
    void TearDown() override {
        // The order matters: opening the gate lets blocked inspections return, then the view goes,
        // and only then the inspection it refers to.
        gate.release();
        view.reset();
        inspection.reset();
    }

    // Declared before the settings because their file path comes from it. Members are destroyed in
    // reverse order, so the settings are gone before the directory is removed.
    QTemporaryDir folderForSettings;
    QSettings settings{folderForSettings.filePath(QStringLiteral("s.ini")), QSettings::IniFormat};
    scanning::FileStatusCache cache;
    Gate gate;
    std::shared_ptr<RecordingRevealer> revealer = std::make_shared<RecordingRevealer>();
    std::unique_ptr<CellInspection> inspection;
    std::unique_ptr<MainTableView> view;
};

TEST_F(MainTableTest, ModelStaysConsistentThroughNewResultsExpansionAndSelection) {
    gate.release();
    makeView();
    // Checks the model's signals and indexes at every change. In Fatal mode a broken rule aborts
    // the run instead of only printing a warning, so the steps below need few expectations of
    // their own.
    QAbstractItemModelTester tester(&view->tableModel(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    view->setRows(makeRows(50, 5));
    view->expand(view->tableModel().index(0, 0));
    view->selectAll();
    view->setRows(makeRows(20, 8));
    // A null list is valid input and stands between two filled ones, so the model has to empty
    // itself and fill up again.
    view->setRows(nullptr);
    view->setRows(makeRows(60, 0));
    // One top-level row, since makeRows adds the folder even when it is asked for no top-level
    // files.
    EXPECT_EQ(view->tableModel().rowCount(), 1);
    EXPECT_EQ(view->tableModel().rowCount(view->tableModel().index(0, 0)), 60);
}

TEST_F(MainTableTest, SelectAllSurvivesASearchRoundTripAndLaterChangesStillCount) {
    gate.release();
    makeView();
    const auto full = makeRows(40, 2);
    const auto& files = full->front().children();
    // A search result: every fourth file of the same folder.
    DisplayRows shown;
    for (std::size_t i = 0; i < files->size(); i += 4) {
        shown.push_back((*files)[i]);
    }
    auto search = *full;
    // The folder keeps its identifier and only its children differ, so the view can recognise it
    // as the same folder.
    search[0] = folder(folderID, "/d", shown);
    const auto searched = std::make_shared<const DisplayRows>(search);
    auto& model = view->tableModel();

    view->setRows(full);
    const QModelIndex folderIndex = model.index(0, 0);
    view->expand(folderIndex);
    view->selectAll();
    ASSERT_EQ(view->selectedIDs().size(), 43U);
    view->setRows(searched);
    // The search keeps files 0, 4, ... 36, which makes 10, beside the folder and two top-level
    // files. The other 30 files are still selected but have no row here.
    EXPECT_EQ(view->selectionModel()->selectedRows().size(), 3 + 10);
    view->setRows(full);
    EXPECT_EQ(view->selectionModel()->selectedRows().size(), 43);
    EXPECT_EQ(view->selectedIDs().size(), 43U);

    // Deselecting one file is remembered through the same round trip.
    view->selectionModel()->select(model.index(4, 0, folderIndex),
                                   QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    // Row 4 of the full list, which is f4, has just left the selection: 43 - 1 = 42.
    EXPECT_EQ(view->selectedIDs().size(), 42U);
    view->setRows(searched);
    // The search shows f0, f4, f8 and so on, so the deselected f4 is row 1 here and row 4 again in
    // the full list.
    EXPECT_FALSE(view->selectionModel()->isRowSelected(1, folderIndex));
    EXPECT_EQ(view->selectionModel()->selectedRows().size(), 3 + 9);
    view->setRows(full);
    EXPECT_FALSE(view->selectionModel()->isRowSelected(4, folderIndex));
    EXPECT_EQ(view->selectionModel()->selectedRows().size(), 42);

    // The identifiers stay readable after every row they came from is gone.
    view->setRows(makeRows(0, 0, "/other/"));
    for (const auto& id : view->selectedIDs().ids()) {
        // Two forms are accepted: identifiers of registered items, and file identifiers that
        // contain the old path. The rows shown now are from neither the full list nor the search.
        EXPECT_TRUE(id.starts_with("registered-") || id.view().find("/d/f") != std::string_view::npos) << id.view();
    }
}

TEST_F(MainTableTest, SelectionExpansionCurrentRowAndScrollSurviveANewResult) {
    gate.release();
    makeView();
    view->setRows(makeRows(500, 3));
    auto& model = view->tableModel();
    view->expand(model.index(0, 0));
    const QModelIndex target = model.index(300, 0, model.index(0, 0));
    view->selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // Select without Clear adds a top-level row to the file already selected, so the selection
    // spans two parents.
    view->selectionModel()->select(model.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Three different states are stored for the first three files, so that the screenshot shows a
    // compressed, an uncompressed and a failed row.
    cache.store(std::string(model.rowAt(model.index(0, 0, model.index(0, 0)))->id()), compressed(5000, 1200),
                scanning::FileStatusCache::nextStamp());
    cache.store(std::string(model.rowAt(model.index(1, 0, model.index(0, 0)))->id()), uncompressed(5000),
                scanning::FileStatusCache::nextStamp());
    cache.store(std::string(model.rowAt(model.index(2, 0, model.index(0, 0)))->id()), FileStatusEntry::error("denied"),
                scanning::FileStatusCache::nextStamp());
    // The minimum width exceeds the 900 set in makeView and forces the window to grow. This
    // happens before the scroll position is read, so the resize can't disturb the later
    // comparison.
    view->setMinimumSize(1100, 400);
    view->scrollToTop();
    testsupport::saveScreenshot(view.get(), QStringLiteral("MainTable"), QStringLiteral("expandedFolder"));
    view->scrollTo(target);
    const int scroll = view->verticalScrollBar()->value();
    // Guards the comparison below: with a scroll value of 0, a table that jumped back to the top
    // would pass as well.
    ASSERT_GT(scroll, 0);
    ASSERT_EQ(view->selectedIDs().size(), 2U);

    // The new result has one file fewer before the selected one.
    DisplayRows children;
    // Starting at 1 leaves out f0, so f300 moves from row 300 to row 299. Selection and current
    // row have to follow the identifier, not the row number.
    for (int i = 1; i < 500; ++i) {
        children.push_back(fileRow(folderID, "/d/f" + std::to_string(i), 5000));
    }
    auto next = *makeRows(0, 3);
    next[0] = folder(folderID, "/d", children);
    view->setRows(std::make_shared<const DisplayRows>(next));

    EXPECT_TRUE(view->isExpanded(model.index(0, 0)));
    EXPECT_EQ(view->verticalScrollBar()->value(), scroll);
    const QModelIndex moved = model.index(299, 0, model.index(0, 0));
    EXPECT_EQ(view->currentIndex(), moved);
    EXPECT_TRUE(view->selectionModel()->isRowSelected(299, model.index(0, 0)));
    EXPECT_TRUE(view->selectionModel()->isRowSelected(1, {}));
    EXPECT_EQ(view->selectionModel()->selectedRows().size(), 2);

    // Escape clears the selection; a second Escape changes nothing.
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_TRUE(view->selectedIDs().empty());
    EXPECT_FALSE(view->selectionModel()->hasSelection());
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_TRUE(view->selectedIDs().empty());
}

TEST_F(MainTableTest, HeaderClicksPutTheColumnFirstAndKeepTheEarlierOnesAsTieBreakers) {
    gate.release();
    makeView();
    view->setRows(makeRows(0, 3));
    std::vector<scanning::RowSortOrder> emitted;
    QObject::connect(view.get(), &MainTableView::sortOrderChanged, view.get(),
                     [&](const scanning::RowSortOrder& order) { emitted.push_back(order); });
    auto* header = view->header();
    const auto click = [&](TableColumn column) {
        const int section = static_cast<int>(column);
        // The middle of the section is clicked because a press near its edge would start a resize
        // instead of a sort.
        const int x = header->sectionViewportPosition(section) + header->sectionSize(section) / 2;
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, QPoint(x, header->height() / 2));
    };
    EXPECT_EQ(view->sortOrder(), (scanning::RowSortOrder{{SortColumn::name, true}}));
    click(TableColumn::ratio);
    EXPECT_EQ(view->sortOrder(), (scanning::RowSortOrder{{SortColumn::ratio, true}, {SortColumn::name, true}}));
    // A click on the column that already leads reverses its direction in place; it is not added a
    // second time.
    click(TableColumn::ratio);
    EXPECT_EQ(view->sortOrder(), (scanning::RowSortOrder{{SortColumn::ratio, false}, {SortColumn::name, true}}));
    click(TableColumn::status);
    const scanning::RowSortOrder expected{
        {SortColumn::status, true}, {SortColumn::ratio, false}, {SortColumn::name, true}};
    EXPECT_EQ(view->sortOrder(), expected);
    ASSERT_EQ(emitted.size(), 3U);
    EXPECT_EQ(emitted.back(), expected);

    // The rows come back sorted by that order: flagged compressed, then
    // uncompressed, then unknown; absent ratio as 1.0.
    const auto row = [](const char* name, std::optional<bool> compressedFlag, std::optional<double> ratio) {
        // The ratio is set apart from the compressed flag, so that status and ratio can disagree,
        // as in c2, which is flagged uncompressed but has a ratio of 0.4.
        auto fields = fileRow(folderID, std::string("/x/") + name, 5000, 0, compressedFlag).fields();
        fields.ratio = ratio;
        return DisplayRow(fields);
    };
    DisplayRows rows{row("u", std::nullopt, std::nullopt), row("b", false, std::nullopt), row("a", false, 1.0),
                     row("c", true, 0.5), row("c2", false, 0.4)};
    scanning::sortRows(rows, view->sortOrder());
    std::vector<std::string> names;
    for (const auto& r : rows) {
        names.emplace_back(r.displayName());
    }
    // Status puts c first and u last. Among the uncompressed rows the ratio runs downwards: a has
    // 1.0 and b counts as 1.0, so the name decides between them, and c2 follows with 0.4.
    EXPECT_EQ(names, (std::vector<std::string>{"c", "a", "b", "c2", "u"}));
}

TEST_F(MainTableTest, NameColumnAlwaysShowsPathColumnHiddenUntilShownAndRemembered) {
    gate.release();
    makeView();
    auto* header = view->header();
    EXPECT_TRUE(header->isSectionHidden(static_cast<int>(TableColumn::path)));
    // The request to hide the name column is ignored, as the next check shows.
    view->columnLayout().setColumnVisible(static_cast<int>(TableColumn::name), false);
    EXPECT_FALSE(header->isSectionHidden(static_cast<int>(TableColumn::name)));
    view->columnLayout().setColumnVisible(static_cast<int>(TableColumn::path), true);
    header->resizeSection(static_cast<int>(TableColumn::kind), 500);  // above its 110 limit
    EXPECT_EQ(header->sectionSize(static_cast<int>(TableColumn::kind)), 110);
    header->resizeSection(static_cast<int>(TableColumn::name), 30);  // below its 180 minimum
    EXPECT_EQ(header->sectionSize(static_cast<int>(TableColumn::name)), 180);

    // The old view has to go before makeView replaces the inspection. The new view then reads the
    // shown path column and the limited width of 110 back from the shared settings.
    view.reset();
    makeView();
    EXPECT_FALSE(view->header()->isSectionHidden(static_cast<int>(TableColumn::path)));
    EXPECT_EQ(view->header()->sectionSize(static_cast<int>(TableColumn::kind)), 110);
}

TEST_F(MainTableTest, OnlyVisibleRowsInspectThemselvesAndScrolledAwayRequestsAreDropped) {
    // With room for one running inspection and a closed gate, the first request holds the only
    // slot and the rest have to stay queued.
    makeView(1);
    view->setRows(makeRows(0, 400));
    QApplication::processEvents();
    ASSERT_TRUE(waitFor([&] { return gate.started.load() == 1; }));
    const auto shownFirst = view->visibleRowIDs();
    EXPECT_LT(shownFirst.size(), 40U);
    // The running request and the queued ones together match the visible rows exactly, so none of
    // the rows further down has asked for an inspection.
    EXPECT_EQ(inspection->queuedCount() + inspection->runningCount(), shownFirst.size());

    view->scrollToBottom();
    QApplication::processEvents();
    const auto shownLast = view->visibleRowIDs();
    // The queue now holds only rows at the bottom; the top ones were dropped.
    EXPECT_LE(inspection->queuedCount(), shownLast.size());
    gate.release();
    ASSERT_TRUE(waitFor([&] { return inspection->runningCount() + inspection->queuedCount() == 0U; }));
    EXPECT_EQ(cache.entry(shownLast.back()).kind(), FileStatusEntry::Kind::loaded);
    EXPECT_EQ(cache.entry(shownFirst.front()).kind(), FileStatusEntry::Kind::loaded);  // it had started
    // The last of the first visible rows was still queued when the table scrolled away, so its
    // request was dropped and its state was never read.
    EXPECT_EQ(cache.entry(shownFirst.back()).kind(), FileStatusEntry::Kind::notInspected);
}

TEST_F(MainTableTest, RightClickAppliesToTheSelectionItsRowOrNothing) {
    gate.release();
    makeView();
    view->setRows(makeRows(0, 3));
    auto& model = view->tableModel();
    std::vector<RowSelection> requests;
    QObject::connect(view.get(), &MainTableView::contextMenuRequested, view.get(),
                     [&](const RowSelection& ids, const QPoint&) { requests.push_back(ids); });
    view->selectionModel()->select(model.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view->selectionModel()->select(model.index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const auto rightClick = [&](const QPoint& position) {
        // The event is sent to the viewport itself, with the position in viewport coordinates as
        // visualRect gives it.
        QContextMenuEvent event(QContextMenuEvent::Mouse, position, view->viewport()->mapToGlobal(position));
        QApplication::sendEvent(view->viewport(), &event);
    };
    rightClick(view->visualRect(model.index(2, 0)).center());
    rightClick(view->visualRect(model.index(3, 0)).center());
    // Four rows do not fill a view 400 pixels high, so a point just above the lower edge lies on
    // no row.
    rightClick(QPoint(5, view->viewport()->height() - 5));
    ASSERT_EQ(requests.size(), 3U);
    // The selection is read after all three clicks. That it still equals the first request shows
    // that right-clicking an unselected row or empty space did not change it.
    EXPECT_EQ(requests[0], view->selectedIDs());
    EXPECT_EQ(requests[0].size(), 2U);
    // Row 0 is the folder, so row 3 is the top-level file number 2.
    EXPECT_EQ(requests[1], (RowIDSet{"registered-" + topID(2)}));
    EXPECT_TRUE(requests[2].empty());
}

TEST_F(MainTableTest, OneSpinnerTimerRunsOnlyWhileASpinnerShows) {
    makeView();
    auto rows = *makeRows(0, 3);
    rows.erase(rows.begin());  // files only: a folder without totals keeps its spinner
    view->setRows(std::make_shared<const DisplayRows>(rows));
    ASSERT_TRUE(waitFor([&] { return view->isSpinnerTimerActive(); }));  // states not known yet
    gate.release();
    ASSERT_TRUE(waitFor([&] { return cache.entry("registered-" + topID(2)).isLoaded(); }));
    // The file awaited above is only one of three, so the timer may run a little longer until the
    // others are loaded too.
    ASSERT_TRUE(waitFor([&] { return !view->isSpinnerTimerActive(); }));
}

TEST_F(MainTableTest, PopoverShowsTheNameLiterallyAndRetryShowsTheSpinnerThenTheNewState) {
    makeView();
    // The name looks like markup: any place that rendered it as rich text would swallow the tags,
    // and the literal comparisons below would fail.
    const std::string path = "/home/u/<b>x<i>.txt";
    auto fields = fileRow(topID(1), path, 5000).fields();
    fields.id = "registered-" + topID(1);
    fields.registeredItemID = topID(1);
    view->setRows(std::make_shared<const DisplayRows>(DisplayRows{DisplayRow(fields)}));
    // The gate is still closed, so no inspection can finish and replace this state before the
    // popover is opened.
    cache.store(fields.id, FileStatusEntry::notFound(), scanning::FileStatusCache::nextStamp());
    auto& model = view->tableModel();
    const QModelIndex name = model.index(0, static_cast<int>(TableColumn::name));
    EXPECT_EQ(model.data(name).toString(), QStringLiteral("<b>x<i>.txt"));
    const QModelIndex status = model.index(0, static_cast<int>(TableColumn::status));
    EXPECT_EQ(model.data(status, Qt::ToolTipRole).toString(),
              QStringLiteral("<p style='white-space:pre'>クリックで詳細を表示</p>"));
    testsupport::saveScreenshot(view.get(), QStringLiteral("MainTable"), QStringLiteral("notFound"));

    const QRect cell = view->visualRect(status);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.center());
    StatusPopover* popover = nullptr;
    // The condition also stores the popover it finds, so the pointer is set once the wait
    // succeeds.
    ASSERT_TRUE(waitFor([&] { return (popover = view->findChild<StatusPopover*>()) != nullptr; }));
    auto* message = popover->findChild<QLabel*>(QStringLiteral("statusMessage"));
    ASSERT_NE(message, nullptr);
    // QLabel guesses the format by default and would take this path for rich text, so the label
    // has to be set to plain text.
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_TRUE(message->text().contains(QStringLiteral("パス: /home/u/<b>x<i>.txt")));
    testsupport::saveScreenshot(popover, QStringLiteral("MainTable"), QStringLiteral("popover"));

    QPushButton* retry = nullptr;
    QPushButton* reveal = nullptr;
    for (auto* button : popover->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("再試行")) {
            retry = button;
        } else if (button->text() == QStringLiteral("Finder で確認")) {
            reveal = button;
        }
    }
    ASSERT_NE(retry, nullptr);
    ASSERT_NE(reveal, nullptr);
    reveal->click();
    EXPECT_EQ(revealer->revealed, std::vector<std::filesystem::path>{path});
    retry->click();
    // Checked without waiting: the click itself discards the stored state. With the gate closed
    // the new inspection can't finish, so the spinner can be observed before the release.
    EXPECT_EQ(cache.entry(fields.id).kind(), FileStatusEntry::Kind::notInspected);
    EXPECT_TRUE(model.content(status).spinner);
    gate.release();
    ASSERT_TRUE(waitFor([&] { return cache.entry(fields.id).isLoaded(); }));
    EXPECT_EQ(model.content(status).text, QStringLiteral("○ 未圧縮"));
}

// A search result of `full`: every `step`-th file of its folder, the other
// top-level rows unchanged.
scanning::SharedDisplayRows searchOf(const scanning::SharedDisplayRows& full, std::size_t step) {
    const auto& files = full->front().children();
    DisplayRows shown;
    // The step must be greater than 0, or the loop would never end. With 40 files and a step of 4
    // it keeps 10 files, f0 to f36.
    for (std::size_t i = 0; i < files->size(); i += step) {
        shown.push_back((*files)[i]);
    }
    // The list is copied before its first row is replaced, so the caller's full list stays intact
    // and can be shown again. That first row must be the folder.
    auto rows = *full;
    rows[0] = folder(folderID, "/d", shown);
    return std::make_shared<const DisplayRows>(rows);
}

TEST_F(MainTableTest, SelectAllThenDeselectingOrClickingOneRowKeepsExactlyTheRest) {
    const QModelIndex folderIndex = showAllSelected(40, 2);
    auto& model = view->tableModel();
    ASSERT_EQ(view->selectedIDs().size(), 43U);
    view->selectionModel()->select(model.index(7, 0, folderIndex),
                                   QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    view->selectionModel()->select(model.index(1, 0), QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    // One file and one top-level row were taken out of the 43.
    EXPECT_EQ(view->selectedIDs().size(), 41U);
    EXPECT_FALSE(view->selectedIDs().contains("child-" + folderID + "-/d/f7"));
    EXPECT_FALSE(view->selectedIDs().contains("registered-" + topID(0)));

    // The same rows in new lists: swapped in without a reset; the two stay
    // deselected.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    const auto again = makeRows(40, 2);
    view->setRows(again);
    // A reset would invalidate folderIndex, which the checks below go on using.
    EXPECT_EQ(resets.count(), 0);
    // This compares the pointers: the model must now hold the new list, although its rows equal
    // those of the old one.
    EXPECT_EQ(model.rows(), again);
    EXPECT_EQ(view->selectionModel()->selectedRows().size(), 41);
    EXPECT_FALSE(view->selectionModel()->isRowSelected(7, folderIndex));
    EXPECT_FALSE(view->selectionModel()->isRowSelected(1, {}));
    EXPECT_EQ(view->selectedIDs().size(), 41U);

    // A click selects only its row.
    view->selectionModel()->select(model.index(3, 0, folderIndex),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(view->selectedIDs(), (RowSelection{"child-" + folderID + "-/d/f3"}));
    EXPECT_EQ(view->selectionModel()->selectedRows().size(), 1);
}

TEST_F(MainTableTest, SelectAllThenANewResultWithRowsRemovedAndAdded) {
    const QModelIndex folderIndex = showAllSelected(40, 2);
    // Files 0-9 are gone, 40-49 are new.
    auto next = *makeRows(0, 2);
    DisplayRows files;
    for (int i = 10; i < 50; ++i) {
        files.push_back(fileRow(folderID, "/d/f" + std::to_string(i), 5000));
    }
    next[0] = folder(folderID, "/d", files);
    view->setRows(std::make_shared<const DisplayRows>(next));
    for (int r = 0; r < 40; ++r) {
        // Rows 0 to 29 are f10 to f39, which were selected before. Rows 30 to 39 are the new f40
        // to f49 and must not inherit the selection of the rows that stood there.
        EXPECT_EQ(view->selectionModel()->isRowSelected(r, folderIndex), r < 30) << r;
    }
    // Identifiers of rows that went away stay, not shown.
    EXPECT_EQ(view->selectedIDs().size(), 43U);
    view->selectAll();
    // The 43 identifiers, among them the removed f0 to f9, gain the 10 new files. Only 1 + 40 + 2
    // = 43 of these 53 have a row.
    EXPECT_EQ(view->selectedIDs().size(), 53U);
    EXPECT_EQ(view->selectionModel()->selectedRows().size(), 43);
    EXPECT_EQ(view->selectedIDs().ids().size(), 53U);
}

TEST_F(MainTableTest, SelectAllInAFolderSurvivesCollapseAndExpandButNotSelectAllWhileCollapsed) {
    const QModelIndex folderIndex = showAllSelected(30, 2);
    view->collapse(folderIndex);
    // Collapsing hides the 30 files but leaves them selected: 1 + 30 + 2 = 33.
    EXPECT_EQ(view->selectedIDs().size(), 33U);
    view->expand(folderIndex);
    EXPECT_TRUE(view->selectionModel()->isRowSelected(29, folderIndex));
    EXPECT_EQ(view->selectionModel()->selectedRows().size(), 33);

    // Select all selects what shows: a collapsed folder's files leave.
    view->collapse(folderIndex);
    view->selectAll();
    EXPECT_EQ(view->selectedIDs().size(), 3U);
    view->expand(folderIndex);
    EXPECT_FALSE(view->selectionModel()->isRowSelected(0, folderIndex));
    EXPECT_EQ(view->selectionModel()->selectedRows().size(), 3);
}

TEST_F(MainTableTest, SelectAllSearchThenSelectAllOrClearAgainCountsEachRowOnce) {
    gate.release();
    makeView();
    auto& model = view->tableModel();
    const auto full = makeRows(40, 2);
    const auto searched = searchOf(full, 4);
    view->setRows(full);
    const QModelIndex folderIndex = model.index(0, 0);
    view->expand(folderIndex);
    view->selectAll();
    view->setRows(searched);
    view->selectAll();  // every shown row was selected already
    // The 13 rows shown in the search were part of the 43 already, so selecting them again adds
    // nothing.
    EXPECT_EQ(view->selectedIDs().size(), 43U);
    view->setRows(full);
    EXPECT_EQ(view->selectionModel()->selectedRows().size(), 43);

    // Escape during the search clears the hidden rows too.
    view->setRows(searched);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_TRUE(view->selectedIDs().empty());
    view->setRows(full);
    EXPECT_FALSE(view->selectionModel()->hasSelection());

    // Select all inside the search, then clear it: only the found rows.
    view->setRows(searched);
    view->selectAll();
    // The folder, the 10 found files and the 2 top-level files.
    EXPECT_EQ(view->selectedIDs().size(), 13U);
    view->setRows(full);
    EXPECT_EQ(view->selectionModel()->selectedRows().size(), 13);
    // The search took every fourth file, so f8 was among its rows and f9 was not.
    EXPECT_TRUE(view->selectionModel()->isRowSelected(8, folderIndex));
    EXPECT_FALSE(view->selectionModel()->isRowSelected(9, folderIndex));
}

TEST_F(MainTableTest, MostOfALargeFolderSelectedByARangeIsKeptAsAMarkAndCountsExactly) {
    gate.release();
    makeView();
    auto& model = view->tableModel();
    view->setRows(makeRows(5000, 1));
    const QModelIndex folderIndex = model.index(0, 0);
    view->expand(folderIndex);
    // Row 10 is selected on its own first, so the range that follows overlaps it and would count
    // it twice if the two were simply added up.
    view->selectionModel()->select(model.index(10, 0, folderIndex),
                                   QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // The range spans every column, from the first to the last, so it covers whole rows without
    // the Rows flag.
    view->selectionModel()->select(
        QItemSelection(model.index(0, 0, folderIndex), model.index(3999, tableColumnCount - 1, folderIndex)),
        QItemSelectionModel::Select);
    const std::string parentID = "registered-" + folderID;
    // A selection this large is held as a mark on the folder's list; a non-null result shows that
    // the mark exists.
    EXPECT_NE(view->selectedIDs().markedList(parentID), nullptr);
    EXPECT_EQ(view->selectedIDs().size(), 4000U);
    view->selectionModel()->select(model.index(10, 0, folderIndex),
                                   QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    EXPECT_EQ(view->selectedIDs().size(), 3999U);
    EXPECT_FALSE(view->selectedIDs().contains("child-" + folderID + "-/d/f10"));
    // The last row of the range and the first one after it check that the mark does not spill over
    // to the 1000 files left out.
    EXPECT_TRUE(view->selectedIDs().contains("child-" + folderID + "-/d/f3999"));
    EXPECT_FALSE(view->selectedIDs().contains("child-" + folderID + "-/d/f4000"));

    // A new result of another shape shows the same rows selected.
    view->setRows(makeRows(5000, 2));
    // The folder itself was never selected, so the count is just the files: 4000 less the one
    // deselected.
    EXPECT_EQ(view->selectionModel()->selectedRows().size(), 3999);
    EXPECT_FALSE(view->selectionModel()->isRowSelected(10, folderIndex));
    EXPECT_TRUE(view->selectionModel()->isRowSelected(3999, folderIndex));
}

}  // namespace
}  // namespace tolvane::views
