/*
 * Drives the real log screen through its buttons, menus, keys and table, and checks what the
 * widgets show. The screen reaches the history only through the callbacks of LogScreenEnvironment:
 * most tests hand it fixed rows, while LogScreenStoreTest connects it to a SQLite store in a
 * scratch directory. A reading begun by reload() finishes through the event loop, so tests run
 * waitUntil before looking at the result; setEntries puts rows in directly. The stack shows page 0
 * for no history, 1 for no match and 2 for the table. A last test checks the tabs of SettingsView.
 */
#include "models/CompressionLog.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/SqliteDatabase.h"
#include "support/Format.h"
#include "support/LoggedMessages.h"
#include "support/ScratchDirectory.h"
#include "views/info/HistoryRows.h"
#include "views/info/HistoryStore.h"
#include "views/info/LogScreen.h"
#include "views/info/LogTableModel.h"
#include "views/info/SettingsView.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <stdexcept>

namespace tolvane::views {
namespace {

using testing::row;

// mkpath comes first because saving an image does not create missing folders.
void saveScreenshot(QWidget* widget, const QString& test, const QString& state) {
    const QString folder = QStringLiteral(TOLVANE_BINARY_DIR "/screenshots/") + test;
    QDir().mkpath(folder);
    QApplication::processEvents();  // pending layouts first
    widget->grab().save(folder + u'/' + state + QStringLiteral(".png"));
}

// Keeps events running while it waits, since a plain sleep would deliver none and the reading
// would never be seen to end. After ten seconds it returns without failing, so the checks after a
// call have to show whether the state was reached.
void waitUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000) {
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

// Reads the text through the table's own model, so the row is the position on screen after
// filtering and sorting. The value of a LogColumn serves as the column index.
QString cell(const LogScreen& screen, int row, LogColumn column) {
    return screen.table()->model()->index(row, static_cast<int>(column)).data().toString();
}

// Column 2 is the target path. The point is in viewport coordinates, as contextMenuAt expects, and
// means something only once the screen has a size and is laid out.
QPoint rowCenter(const LogScreen& screen, int row) {
    return screen.table()->visualRect(screen.table()->model()->index(row, 2)).center();
}

// Row i is i minutes old, so id0 is the newest and, by default, position equals number. Every
// third row from 0 is a decompression and every fifth from 0 a failure. Of rows(5), 0 and 3 are
// decompressions and only 0 failed.
std::vector<LogRow> rows(std::size_t count) {
    std::vector<LogRow> result;
    for (std::size_t i = 0; i < count; ++i) {
        const bool compress = i % 3 != 0;
        LogRow r = row("id" + std::to_string(i), static_cast<int>(i), compress ? "compress" : "decompress",
                       "/home/ann/Documents/project-" + std::to_string(i % 7) + "/file-" + std::to_string(i) + ".dat",
                       i % 5 != 0);
        if (!r.success) {
            r.errorMessage = "書き込みに失敗しました";
        }
        result.push_back(std::move(r));
    }
    return result;
}

// The callback owns the rows and returns a copy on each call, so reload() can be repeated. It
// ignores the stop token, as there is nothing to interrupt, and deleteAll is left unset, so these
// tests must not confirm a deletion.
LogScreenEnvironment fixedEnvironment(std::vector<LogRow> entries) {
    LogScreenEnvironment environment;
    environment.readHistory = [entries = std::move(entries)](std::stop_token) { return entries; };
    return environment;
}

// Deleting depends on the history and copying on the shown rows. After "zzz" is typed, the one
// entry is hidden: copying is off, but deleting stays on.
TEST(LogScreenTest, PlaceholdersAndEnablingFollowTheHistoryAndTheFilters) {
    LogScreen screen(fixedEnvironment({}));
    screen.resize(960, 640);
    screen.show();
    EXPECT_EQ(screen.stack()->currentIndex(), 2);  // not "no history yet" before the first reading
    screen.reload();
    waitUntil([&] { return !screen.isReading(); });
    EXPECT_EQ(screen.stack()->currentIndex(), 0);
    EXPECT_FALSE(screen.copyButton()->isEnabled());
    EXPECT_FALSE(screen.deleteButton()->isEnabled());
    EXPECT_EQ(screen.countsLabel()->text(), QStringLiteral("履歴: 0 件 / 表示: 0 件"));
    EXPECT_FALSE(screen.totalLabel()->isVisible());
    EXPECT_EQ(screen.searchField()->placeholderText(), QStringLiteral("パスで検索"));
    saveScreenshot(&screen, QStringLiteral("LogScreen"), QStringLiteral("empty"));

    screen.setEntries({row("a", 1, "decompress", "/v/a")});
    EXPECT_EQ(screen.stack()->currentIndex(), 2);
    EXPECT_TRUE(screen.copyButton()->isEnabled());
    EXPECT_FALSE(screen.totalLabel()->isVisible());  // decompressions save nothing

    QTest::keyClicks(screen.searchField(), QStringLiteral("zzz"));
    EXPECT_EQ(screen.stack()->currentIndex(), 1);
    EXPECT_FALSE(screen.copyButton()->isEnabled());
    EXPECT_TRUE(screen.deleteButton()->isEnabled());
}

// An exception from readHistory must not leave the screen reading forever. The reading ends, and
// with no earlier rows to keep, the page for an empty history appears.
TEST(LogScreenTest, AFailedFirstReadingShowsTheEmptyHistory) {
    LogScreenEnvironment environment;
    environment.readHistory = [](std::stop_token) -> std::vector<LogRow> { throw std::runtime_error("locked"); };
    LogScreen screen(std::move(environment));
    screen.reload();
    waitUntil([&] { return !screen.isReading(); });
    EXPECT_EQ(screen.stack()->currentIndex(), 0);
}

// The failed row is newer (0 against 60 minutes) and so comes first. Cells hold paths and messages
// unchanged, because they are plain text there. Qt may render a tooltip as rich text, so the
// tooltip has to escape the same path, or "<b>" would turn into formatting instead of being shown.
TEST(LogScreenTest, CellsShowOutsideTextExactlyAndFiltersComeFromTheMenus) {
    LogRow markup = row("1", 60, "compress", "/v/<b>bold</b>.txt");
    LogRow failed = row("2", 0, "decompress", "/v/a&b.txt", false);
    failed.errorMessage = "<i>denied</i>";
    LogScreen screen(fixedEnvironment({}));
    screen.setEntries({markup, failed});
    ASSERT_EQ(screen.table()->model()->rowCount(), 2);
    EXPECT_EQ(cell(screen, 0, LogColumn::operation), QStringLiteral("解除"));
    EXPECT_EQ(cell(screen, 0, LogColumn::reduction), QStringLiteral("—"));
    EXPECT_EQ(cell(screen, 0, LogColumn::detail), QStringLiteral("<i>denied</i>"));
    EXPECT_EQ(cell(screen, 1, LogColumn::targetPath), QStringLiteral("/v/<b>bold</b>.txt"));
    EXPECT_EQ(cell(screen, 1, LogColumn::reduction), QString::fromStdString(support::formatBytes(1500)));
    EXPECT_EQ(cell(screen, 1, LogColumn::duration), QStringLiteral("12 ms"));
    const QString tip = screen.table()->model()->index(1, 2).data(Qt::ToolTipRole).toString();
    EXPECT_TRUE(tip.contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt;")));
    EXPECT_EQ(screen.totalLabel()->text(),
              QStringLiteral("累計削減: ") + QString::fromStdString(support::formatBytes(1500)));

    // The actions of this menu are in the order all, success, failure, so position 2 is failure.
    // The tests reach menu entries by position and depend on that order.
    QAction* failure = screen.resultButton()->menu()->actions().at(2);
    EXPECT_EQ(failure->text(), QStringLiteral("失敗"));
    failure->trigger();
    EXPECT_EQ(screen.resultButton()->text(), QStringLiteral("結果: 失敗"));
    EXPECT_TRUE(failure->isChecked());
    EXPECT_EQ(screen.table()->model()->rowCount(), 1);
    EXPECT_EQ(screen.operationButton()->text(), QStringLiteral("操作"));

    // A column without a sort value keeps the current sort.
    screen.table()->horizontalHeader()->setSortIndicator(static_cast<int>(LogColumn::detail), Qt::AscendingOrder);
    // The header moves its indicator before the model can refuse the column, so the screen has to
    // set it back to section 0, the time column. Otherwise the arrow would point at a column that
    // doesn't sort.
    EXPECT_EQ(screen.table()->horizontalHeader()->sortIndicatorSection(), 0);
    screen.table()->horizontalHeader()->setSortIndicator(2, Qt::AscendingOrder);
    EXPECT_EQ(screen.model().sortColumn(), LogColumn::targetPath);
}

// On a selected row the menu acts on the whole selection, here 2 rows; on another row it acts on
// that row alone, although 2 others are selected. Where there is no row it gives null instead of
// an empty menu. The caller owns the returned menu, hence the unique_ptr.
TEST(LogScreenTest, ContextMenuOnASelectedRowAnUnselectedRowAndEmptySpace) {
    LogScreen screen(fixedEnvironment({}));
    screen.resize(960, 640);
    screen.show();
    screen.setEntries(rows(4));
    QTableView* table = screen.table();
    table->selectionModel()->select(table->model()->index(0, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    table->selectionModel()->select(table->model()->index(1, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    EXPECT_EQ(screen.model().selection().size(), 2u);

    std::unique_ptr<QMenu> onSelected(screen.contextMenuAt(rowCenter(screen, 1)));
    ASSERT_TRUE(onSelected);
    EXPECT_EQ(onSelected->actions().at(0)->text(), QStringLiteral("選択行をコピー (2 件)"));

    std::unique_ptr<QMenu> onOther(screen.contextMenuAt(rowCenter(screen, 3)));
    ASSERT_TRUE(onOther);
    EXPECT_EQ(onOther->actions().at(0)->text(), QStringLiteral("選択行をコピー (1 件)"));
    onOther->actions().at(0)->trigger();
    const QStringList lines = QApplication::clipboard()->text().split(u'\n');
    // Two lines are the header and one row, which shows that the selected rows were not copied
    // along.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].contains(QStringLiteral("file-3.dat")));

    // Two pixels above the bottom edge lies well below four rows in a screen of this height.
    EXPECT_EQ(screen.contextMenuAt(QPoint(10, table->viewport()->height() - 2)), nullptr);
}

TEST(LogScreenTest, CtrlCCopiesShownSelectedRowsAndTheSearchFieldKeepsItsOwn) {
    LogScreen screen(fixedEnvironment({}));
    screen.resize(960, 640);
    screen.show();
    // Key focus and shortcuts work only in the active window, so this has to come before the key
    // presses below.
    QApplication::setActiveWindow(&screen);
    screen.setEntries({row("ok", 1, "compress", "/v/ok"), row("bad", 2, "compress", "/v/bad", false)});
    QTableView* table = screen.table();
    table->selectAll();
    ASSERT_EQ(screen.model().selection().size(), 2u);
    screen.resultButton()->menu()->actions().at(1)->trigger();  // 成功: hides "bad", keeps its id
    EXPECT_EQ(screen.countsLabel()->text(), QStringLiteral("履歴: 2 件 / 表示: 1 件 / 選択: 2 件"));
    EXPECT_EQ(screen.copyButton()->toolTip(), QStringLiteral("選択中の 2 件を TSV としてコピー"));

    // A known text on the clipboard makes sure that the later check sees the result of Ctrl+C and
    // not something left from before.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    table->setFocus();
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    QStringList lines = QApplication::clipboard()->text().split(u'\n');
    // Two rows are selected but only "/v/ok" is shown, so the copy has the header and one row. The
    // tooltip above still says 2, because it counts selected ids, hidden ones included.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].contains(QStringLiteral("/v/ok")));

    screen.resultButton()->menu()->actions().at(0)->trigger();  // relaxing shows both selected again
    // The table's own selection loses rows that are filtered out. It has to be rebuilt from the
    // ids kept in the model when they come back.
    EXPECT_EQ(table->selectionModel()->selectedRows().size(), 2);

    screen.searchField()->setText(QStringLiteral("/v/ok"));
    screen.searchField()->selectAll();
    screen.searchField()->setFocus();
    // With the focus in the search field, Ctrl+C must copy the marked text; a shortcut for the
    // whole window would put table rows on the clipboard instead.
    QTest::keyClick(screen.searchField(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("/v/ok"));

    screen.searchField()->setText(QStringLiteral("nothing shown"));
    QApplication::clipboard()->setText(QStringLiteral("kept"));
    // With nothing shown there is nothing to copy, and the clipboard keeps its text instead of
    // being emptied.
    screen.copyTSV();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("kept"));
}

TEST(LogScreenTest, ThousandFilteredRowsWithASelection) {
    LogScreen screen(fixedEnvironment(rows(1000)));
    screen.resize(960, 640);
    screen.show();
    screen.reload();
    waitUntil([&] { return !screen.isReading() && screen.model().logCount() == 1000; });
    ASSERT_EQ(screen.model().logCount(), 1000);
    screen.operationButton()->menu()->actions().at(1)->trigger();  // 圧縮
    // Paths hold "project-3" when i % 7 is 3, which is true for 143 of the 1000 rows. Of these, 48
    // are divisible by 3 and hence decompressions, so 95 compressions stay shown. The capitals
    // also check that the search ignores case.
    QTest::keyClicks(screen.searchField(), QStringLiteral("PROJECT-3"));
    for (const int r : {1, 2, 4}) {
        // Select without Clear adds to the selection, so the loop ends with three separate rows.
        screen.table()->selectionModel()->select(screen.table()->model()->index(r, 0),
                                                 QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    EXPECT_EQ(screen.countsLabel()->text(),
              QStringLiteral("履歴: 1000 件 / 表示: %1 件 / 選択: 3 件").arg(screen.model().shownCount()));
    saveScreenshot(&screen, QStringLiteral("LogScreen"), QStringLiteral("filtered-1000-selection"));
}

// Runs the screen against a real store. SetUp fills it with rows(5), then connects both callbacks
// and waits for the first reading, so each test starts with five loaded entries.
class LogScreenStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_container = models::makeModelContainer(m_scratch / "store.sqlite");
        auto& context = m_container->mainContext();
        for (const LogRow& r : rows(5)) {
            context.insert(std::make_shared<models::CompressionLog>(
                models::CompressionLogFields{r.id, r.executedAt, r.operation, r.targetPath, r.sizeBefore, r.sizeAfter,
                                             r.algorithm, r.durationMs, r.success, r.errorMessage}));
        }
        // Has to come before reload(): the reading goes to the file by its URL, not through this
        // context, and would miss entries that aren't saved yet.
        context.save();
        LogScreenEnvironment environment;
        // The reading gets its own copy of the URL and doesn't need the container, while deleteAll
        // goes through the container and so relies on the fixture being alive.
        environment.readHistory = [url = m_container->storeURL()](std::stop_token stop) {
            return readHistoryRows(url, std::move(stop));
        };
        environment.deleteAll = [this] { deleteAllHistory(*m_container); };
        m_screen = std::make_unique<LogScreen>(std::move(environment));
        m_screen->resize(960, 640);
        m_screen->show();
        m_screen->reload();
        waitUntil([&] { return !m_screen->isReading(); });
    }

    // The click returns while the box is still open, so the screen must not show it with a
    // blocking exec(); otherwise the code below would never get to press the button. Returns null
    // if no box was opened.
    QMessageBox* confirmAndDelete() {
        QTest::mouseClick(m_screen->deleteButton(), Qt::LeftButton);
        QMessageBox* box = m_screen->confirmation();
        if (box != nullptr) {
            for (QAbstractButton* button : box->buttons()) {
                if (button->text() == QStringLiteral("削除")) {
                    button->click();
                }
            }
        }
        return box;
    }

    // Members are destroyed in reverse order: first the screen, whose callback uses the container,
    // then the container, and last the directory with its file. Reordering them would break this.
    testsupport::ScratchDirectory m_scratch;
    std::unique_ptr<models::ModelContainer> m_container;
    std::unique_ptr<LogScreen> m_screen;
};

// The box speaks of 5 entries although the filter shows just 2, since all are deleted. Cancel is
// both the default and the escape button, so neither Enter nor Escape deletes by accident.
TEST_F(LogScreenStoreTest, TheAlertCountsAllEntriesAndDeletingShowsTheEmptyPlaceholder) {
    ASSERT_EQ(m_screen->model().logCount(), 5);
    m_screen->operationButton()->menu()->actions().at(2)->trigger();  // 解除: hides some
    QTest::mouseClick(m_screen->deleteButton(), Qt::LeftButton);
    QMessageBox* box = m_screen->confirmation();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), QStringLiteral("ログを全削除しますか？"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("履歴ログ 5 件を全て削除します。実ファイルには影響しません。"));
    EXPECT_EQ(box->defaultButton()->text(), QStringLiteral("キャンセル"));
    EXPECT_EQ(box->escapeButton()->text(), QStringLiteral("キャンセル"));
    saveScreenshot(box, QStringLiteral("LogScreen"), QStringLiteral("delete-all-alert"));
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_EQ(m_screen->model().logCount(), 5);

    confirmAndDelete();
    // Waits for the count as well as for the end of the reading, because isReading() can be false
    // before a reading after the deletion has begun.
    waitUntil([&] { return !m_screen->isReading() && m_screen->model().logCount() == 0; });
    EXPECT_EQ(m_screen->stack()->currentIndex(), 0);
    EXPECT_FALSE(m_screen->deleteButton()->isEnabled());
}

// A failed deletion must leave screen, context and file as they were. The five rows and the table
// page stay, and the context holds no pending changes; leftover deletions would be carried out by
// the next save.
TEST_F(LogScreenStoreTest, AFailingDeleteKeepsTheRowsShowsTheAlertAndLeavesNothingPending) {
    // Clears earlier entries, so that the last message found below comes from this deletion.
    support::clearLogEntries();
    models::Database other(m_container->storeURL());
    // SQLite allows one writer at a time, so the save fails while this lock is held. The lock is
    // released right after the attempt, before the store is read again.
    other.execute("BEGIN IMMEDIATE");  // another connection holds the write lock
    confirmAndDelete();
    other.execute("ROLLBACK");
    QMessageBox* alert = m_screen->failureAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), QStringLiteral("履歴ログを削除できませんでした"));
    EXPECT_TRUE(alert->informativeText().startsWith(QStringLiteral("詳細: ")));
    EXPECT_EQ(alert->buttons().size(), 1);
    EXPECT_EQ(m_screen->model().logCount(), 5);
    EXPECT_EQ(m_screen->stack()->currentIndex(), 2);
    EXPECT_FALSE(m_container->mainContext().hasChanges());
    EXPECT_EQ(readHistoryRows(m_container->storeURL()).size(), 5u);
    const auto logged = testsupport::loggedMessages(support::LogCategory::data);
    ASSERT_FALSE(logged.empty());
    // rfind with position 0 looks only at the start, so this checks the prefix and leaves the
    // error text after it open.
    EXPECT_EQ(logged.back().rfind("deleteAll save failed: ", 0), 0u);
}

TEST(SettingsView, FiveTabsInOrder) {
    SettingsView view;
    const QStringList expected = {QString::fromUtf8("表示"), QString::fromUtf8("アルゴリズム"),
                                  QString::fromUtf8("圧縮"), QString::fromUtf8("通知"), QString::fromUtf8("ログ")};
    // Stops the test if the counts differ, since the loop below would otherwise read past the end
    // of the expected list.
    ASSERT_EQ(view.count(), expected.size());
    for (int i = 0; i < view.count(); ++i) {
        EXPECT_EQ(view.tabText(i), expected.at(i));
    }
}

}  // namespace
}  // namespace tolvane::views
