// The main window as the application assembles it: every test starts a
// window session (the function the program itself runs) and replaces only
// the engine and the bus on which logind is asked, so a service the session
// forgets to hand a window fails here.

#include "app/AppContext.h"
#include "compression/FileCompressing.h"
#include "compression/FileCompressionInspector.h"
#include "compression/batch/FakeCompressor.h"
#include "models/IncompressibleFile.h"
#include "models/CompressionLog.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "operations/FakeLogindBus.h"
#include "registration/FolderSummaryStore.h"
#include "scanning/ScanActivity.h"
#include "support/Format.h"
#include "support/LoggedMessages.h"
#include "support/MountedVolume.h"
#include "support/WithoutFileAccessOverride.h"
#include "views/info/PhysicalMemory.h"
#include "views/main/AppMenus.h"
#include "views/main/AssembledWindowFixture.h"
#include "views/main/BottomActionBar.h"
#include "views/main/CompressionGateModel.h"
#include "views/main/ContentTable.h"
#include "views/main/ContentView.h"
#include "views/main/ContentViewModel.h"
#include "views/main/GuidanceBar.h"
#include "views/main/MainTableDelegate.h"
#include "views/main/MainTableModel.h"
#include "views/main/MainTableView.h"
#include "views/main/MainToolbar.h"
#include "views/main/MainWindow.h"
#include "views/main/ProgressSheetPresenter.h"
#include "views/main/SelectionActions.h"
#include "views/main/TableColumns.h"
#include "views/main/TolvaneApplication.h"
#include "views/main/WindowAlerts.h"
#include "views/main/WindowMode.h"
#include "views/shared/RatioDisplayMode.h"
#include "views/shared/SettingsNotifier.h"
#include "views/shared/SharedLabels.h"
#include "views/support/Screenshot.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QStyleOptionViewItem>
#include <QSettings>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stop_token>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

namespace tolvane::views {
namespace {

using namespace std::chrono_literals;
using testing::processUntil;
using Status = compression::FileCompressionStatus::Kind;

// An engine call that waits until the test lets it go.
class Gate {
public:
    void open() {
        const std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void pass() {
        ++m_entered;
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }
    [[nodiscard]] int entered() const { return m_entered.load(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    std::atomic<int> m_entered{0};
};

class AssembledWindow : public testing::AssembledWindowFixture {
protected:
    void TearDown() override {
        // A failed test must not leave files waiting in the engine forever.
        for (const auto& gate : m_gates) {
            gate->open();
        }
        AssembledWindowFixture::TearDown();
    }

    std::shared_ptr<Gate> makeGate() { return m_gates.emplace_back(std::make_shared<Gate>()); }

    // Runs the application's event loop until it quits, at most ten seconds;
    // false when it did not quit by itself.
    static bool runUntilQuit(int& status) {
        QTimer limit;
        limit.setSingleShot(true);
        bool timedOut = false;
        QObject::connect(&limit, &QTimer::timeout, [&timedOut] {
            timedOut = true;
            QCoreApplication::exit(1);
        });
        limit.start(10000);
        status = QApplication::exec();
        return !timedOut;
    }

    // An engine that shrinks every file, each after `gate` lets it pass.
    static std::function<std::unique_ptr<compression::FileCompressing>()> engine(
        const std::shared_ptr<Gate>& gate = {}) {
        return [gate]() -> std::unique_ptr<compression::FileCompressing> {
            return std::make_unique<compression::testing::FakeCompressor>(
                [gate](const std::filesystem::path& url, compression::BatchOperationKind) {
                    if (gate) {
                        gate->pass();
                    }
                    return compression::CompressionResult{url, 20000, 4000, codec::CompressionType::lzfseRsrc};
                });
        };
    }

    // The registered folder's row's id once its files are all listed and inspected.
    std::string waitForScannedFolder(int count) {
        const scanning::DisplayRow* folder = scannedFolder(count);
        return folder != nullptr ? std::string(folder->id()) : std::string();
    }

    QLabel* labelContaining(QWidget* parent, const QString& text) {
        for (QLabel* label : parent->findChildren<QLabel*>()) {
            if (label->text().contains(text)) {
                return label;
            }
        }
        return nullptr;
    }

    // The scan of a folder of `count` files ended and its summary is saved.
    void scanAndSave(int count) {
        waitForScannedFolder(count);
        const registration::FolderSummaryStore store;
        ASSERT_TRUE(processUntil([&] {
            QThreadPool::globalInstance()->waitForDone();
            const auto saved = store.load();
            return saved.size() == 1 && saved.begin()->second.fileCount == count;
        }));
    }

    // Presses ⟳ in the toolbar.
    void refresh() {
        QAction* refresh = nullptr;
        for (QAction* action : view->contentTable()->toolbar()->actions()) {
            if (action->text() == refreshButtonLabel().text) {
                refresh = action;
            }
        }
        ASSERT_NE(refresh, nullptr);
        refresh->trigger();
    }

    // Whether the scan ended with the registered folder not listed, and all
    // that follows from it was done.
    bool listingFailed() {
        ContentViewModel& model = *view->model();
        return processUntil([&] {
            return model.scanState().scanActivity() == nullptr && !model.failedFolderIDs().empty() &&
                   !model.scanState().summarySavePending() && !model.derivedScheduler().isDraining();
        });
    }

    // The registered folder of `count` files could not be read by this
    // user: the alert and the log give that reason, and the row keeps the
    // totals of the scan before, without a spinner, as the saved summary
    // does. With `place`, the row is that place, not an unresolved one.
    void expectNotReadableKeepingTotals(int count, const std::filesystem::path& place = {}) {
        ASSERT_TRUE(processUntil([&] { return view->alerts()->errorAlert() != nullptr; }, 5000));
        const QString alert = view->alerts()->errorAlert()->informativeText();
        EXPECT_TRUE(alert.contains(QStringLiteral("\n詳細: フォルダを読み取る権限がありません。")))
            << alert.toStdString();
        bool logged = false;
        for (const auto& line : testsupport::loggedMessages(support::LogCategory::ui, support::LogLevel::error)) {
            logged = logged || line.find("FileSystemSearchError.rootPermissionDenied") != std::string::npos;
        }
        EXPECT_TRUE(logged);

        ContentViewModel& model = *view->model();
        ASSERT_TRUE(processUntil([&] {
            const auto& rows = model.displayRowsCache();
            return rows && rows->size() == 1 && rows->front().previousSummary().has_value();
        }));
        const scanning::DisplayRow& row = model.displayRowsCache()->front();
        EXPECT_EQ(row.previousSummary()->fileCount, count);
        if (!place.empty()) {
            EXPECT_EQ(row.url(), place.native());
        }
        const MainTableModel& table = view->contentTable()->table()->tableModel();
        const QModelIndex status = table.index(0, static_cast<int>(TableColumn::status));
        EXPECT_EQ(table.data(status).toString(), QStringLiteral("0 / %1").arg(count));
        // Nothing is being checked any more, and the tooltip says so.
        EXPECT_EQ(table.content(status).toolTip, QString::fromStdString(row.previousSummary()->uncheckedCaption()));
        EXPECT_NE(table.data(table.index(0, static_cast<int>(TableColumn::logicalSize))).toString(),
                  QStringLiteral("—"));
        EXPECT_TRUE(processUntil([&] { return !view->contentTable()->table()->isSpinnerTimerActive(); }, 5000));
        QThreadPool::globalInstance()->waitForDone();
        const auto saved = registration::FolderSummaryStore().load();
        ASSERT_EQ(saved.size(), 1U);
        EXPECT_EQ(saved.begin()->second.fileCount, count);
    }

    // A folder its owner may not read (nor list) while this lives.
    struct Unreadable {
        explicit Unreadable(std::filesystem::path where) : folder(std::move(where)) {
            std::filesystem::permissions(folder, std::filesystem::perms::none);
        }
        ~Unreadable() { std::filesystem::permissions(folder, std::filesystem::perms::owner_all); }
        Unreadable(const Unreadable&) = delete;
        Unreadable& operator=(const Unreadable&) = delete;
        std::filesystem::path folder;
    };

    // Rests the pointer on `at` of `viewport` and returns the tooltip shown.
    static QLabel* hoverToolTip(QWidget* viewport, QPoint at) {
        QHelpEvent hover(QEvent::ToolTip, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &hover);
        QLabel* tip = nullptr;
        processUntil(
            [&] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    if (widget->inherits("QTipLabel") && widget->isVisible()) {
                        tip = qobject_cast<QLabel*>(widget);
                    }
                }
                return tip != nullptr;
            },
            5000);
        return tip;
    }

    // The status column's text of the row `id`, its folder opened.
    QString statusText(const std::string& id) {
        MainTableView* table = view->contentTable()->table();
        const QModelIndex index = table->tableModel().indexOf(id);
        if (!index.isValid()) {
            return {};
        }
        return table->tableModel().data(index.siblingAtColumn(static_cast<int>(TableColumn::status))).toString();
    }

    // Right-clicks the row `id` (its folder opened first) and returns the
    // menu the table shows.
    QMenu* openRowMenu(const std::string& id) {
        MainTableView* table = view->contentTable()->table();
        QModelIndex index = table->tableModel().indexOf(id);
        if (!index.isValid()) {
            return nullptr;
        }
        if (index.parent().isValid()) {
            table->expand(index.parent());
        }
        table->scrollTo(index);
        QApplication::processEvents();
        const QPoint where = table->visualRect(index).center();
        QContextMenuEvent click(QContextMenuEvent::Mouse, where, table->viewport()->mapToGlobal(where));
        QApplication::sendEvent(table->viewport(), &click);
        QMenu* menu = nullptr;
        processUntil(
            [&] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    auto* candidate = qobject_cast<QMenu*>(widget);
                    if (candidate != nullptr && candidate->objectName() == QStringLiteral("rowContextMenu") &&
                        candidate->isVisible()) {
                        menu = candidate;
                    }
                }
                return menu != nullptr;
            },
            5000);
        return menu;
    }

    static QAction* menuAction(QMenu& menu, const QString& text) {
        for (QAction* action : menu.actions()) {
            if (action->text() == text) {
                return action;
            }
        }
        return nullptr;
    }

    // Chooses `text` in the row menu of `id`.
    void chooseInRowMenu(const std::string& id, const QString& text) {
        QMenu* menu = openRowMenu(id);
        ASSERT_NE(menu, nullptr);
        QAction* action = menuAction(*menu, text);
        ASSERT_NE(action, nullptr) << text.toStdString();
        menu->close();
        action->trigger();
    }

    // Waits until the table has faded in and the window shows its newest
    // figures: a picture taken next shows the window as it stays.
    void waitUntilSettled() {
        MainTableView* table = view->contentTable()->table();
        ASSERT_TRUE(processUntil([&] {
            for (QWidget* widget = table; widget != nullptr; widget = widget->parentWidget()) {
                if (widget->graphicsEffect() != nullptr) {
                    return false;
                }
            }
            return !view->model()->derivedScheduler().isDraining();
        }));
    }

    // Opens the folder row `id` in the table, so its files are drawn.
    void unfold(const std::string& id) {
        MainTableView* table = view->contentTable()->table();
        table->expand(table->tableModel().indexOf(id));
        waitUntilSettled();
    }

private:
    std::vector<std::shared_ptr<Gate>> m_gates;
};

// The same on a Brisma volume of the test's own, which outlives the session.
class AssembledWindowOnVolume : public AssembledWindow {
protected:
    void SetUp() override {
        TOLVANE_REQUIRE_FUSE();
        volume.emplace();
        AssembledWindow::SetUp();
    }

    std::optional<testsupport::MountedVolume> volume;
};

TEST_F(AssembledWindow, ACompressionPressedDuringTheScanRunsOnceTheScanEnds) {
    constexpr int files = 200;
    ASSERT_NO_FATAL_FAILURE(start({.makeCompressor = engine()}));
    registerFolder(files);
    waitForScannedFolder(files);
    // The next launch shows the folder's row before its files are listed
    // again: "圧縮" now waits for the scan.
    session.reset();
    ASSERT_NO_FATAL_FAILURE(start({.makeCompressor = engine()}));
    ASSERT_TRUE(processUntil([&] {
        const auto& rows = view->model()->displayRowsCache();
        return rows && rows->size() == 1;
    }));
    const std::string rowID(view->model()->displayRowsCache()->front().id());
    view->contentTable()->table()->setSelectedIDs(RowIDSet{rowID});
    ASSERT_TRUE(view->bottomActionBar()->values().compressAfterScan);
    view->bottomActionBar()->compressButton()->click();
    ASSERT_TRUE(view->model()->deferredCompression().has_value());
    EXPECT_EQ(view->model()->operations().operationProgress(), nullptr);

    // When the scan has ended the waiting request runs over the folder's files.
    ASSERT_TRUE(processUntil([&] { return view->model()->operations().operationProgress() != nullptr; }));
    const auto progress = view->model()->operations().operationProgress();
    EXPECT_EQ(progress->total(), files);
    EXPECT_FALSE(view->model()->deferredCompression().has_value());
    ASSERT_TRUE(processUntil([&] { return progress->isFinished(); }));
    EXPECT_EQ(progress->current(), files);
}

TEST_F(AssembledWindow, TheProgressSheetShowsTheMachinesPhysicalMemory) {
    const auto gate = makeGate();
    ASSERT_NO_FATAL_FAILURE(start({.makeCompressor = engine(gate)}));
    registerFolder(3);
    const std::string rowID = waitForScannedFolder(3);
    view->contentTable()->table()->setSelectedIDs(RowIDSet{rowID});
    ASSERT_TRUE(processUntil([&] { return view->bottomActionBar()->values().compressableCount == 3; }));
    view->bottomActionBar()->compressButton()->click();
    ASSERT_TRUE(processUntil([&] { return view->progressSheets()->sheet() != nullptr; }));
    OperationProgressSheet* sheet = view->progressSheets()->sheet();
    const QString installed =
        QStringLiteral(" / 搭載 ") +
        QString::fromStdString(support::formatBytes(static_cast<std::int64_t>(readPhysicalMemory())));
    ASSERT_GT(readPhysicalMemory(), 0U);
    EXPECT_TRUE(processUntil([&] { return labelContaining(sheet, installed) != nullptr; }, 5000))
        << installed.toStdString();
    testsupport::saveScreenshot(sheet, QStringLiteral("AssembledWindow"), QStringLiteral("progress-sheet-memory"));
    gate->open();
    ASSERT_TRUE(processUntil([&] { return view->model()->operations().activeRunCount() == 0; }));
}

// A private bus with a logind stand-in on it; both end with the fixture.
class AssembledWindowWithLogind : public AssembledWindow {
protected:
    void SetUp() override {
        AssembledWindow::SetUp();
        const auto started = bus.start();
        if (started == testsupport::FakeLogindBus::Started::noDaemon) {
            GTEST_SKIP() << "dbus-daemon is not available";
        }
        ASSERT_EQ(started, testsupport::FakeLogindBus::Started::yes);
    }

    testsupport::FakeLogindBus bus{scratch.path()};
};

TEST_F(AssembledWindowWithLogind, IdleSleepIsHeldOffForTheWholeRun) {
    const auto gate = makeGate();
    ASSERT_NO_FATAL_FAILURE(start({.logindBus = bus.address(), .makeCompressor = engine(gate)}));
    registerFolder(2);
    const std::string rowID = waitForScannedFolder(2);
    view->contentTable()->table()->setSelectedIDs(RowIDSet{rowID});
    ASSERT_TRUE(processUntil([&] { return view->bottomActionBar()->values().compressableCount == 2; }));
    view->bottomActionBar()->compressButton()->click();
    EXPECT_EQ(bus.nextLine(), "Inhibit idle|Brisma|Brisma: 圧縮 in progress|block");
    ASSERT_TRUE(processUntil([&] { return gate->entered() >= 1; }));
    EXPECT_FALSE(bus.hasLine());  // still held while files are in the engine
    gate->open();
    ASSERT_TRUE(processUntil([&] { return view->model()->operations().activeRunCount() == 0; }));
    EXPECT_EQ(bus.nextLine(), "released");
}

TEST_F(AssembledWindowWithLogind, TheSheetSaysIdleSleepIsHeldOffOnlyWhenItIs) {
    std::filesystem::create_directories(scratch / "refusing");
    testsupport::FakeLogindBus refusing{scratch / "refusing"};
    ASSERT_EQ(refusing.start(testsupport::FakeLogindBus::Answer::refuse), testsupport::FakeLogindBus::Started::yes);
    const struct {
        const char* name;
        QString bus;
        bool heldOff;
    } cases[] = {
        {"granted", bus.address(), true},
        {"refused", refusing.address(), false},
        {"no logind", QString::fromStdString("unix:path=" + (scratch / "no-bus").string()), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A store of its own, so the folder's files wait to be compressed again.
        ::setenv("XDG_DATA_HOME", (scratch / "data" / c.name).c_str(), 1);
        const auto gate = makeGate();
        ASSERT_NO_FATAL_FAILURE(start({.logindBus = c.bus, .makeCompressor = engine(gate)}));
        registerFolder(2);
        const std::string rowID = waitForScannedFolder(2);
        view->contentTable()->table()->setSelectedIDs(RowIDSet{rowID});
        ASSERT_TRUE(processUntil([&] { return view->bottomActionBar()->values().compressableCount == 2; }));
        view->bottomActionBar()->compressButton()->click();
        ASSERT_TRUE(processUntil([&] { return view->progressSheets()->sheet() != nullptr; }));
        OperationProgressSheet* sheet = view->progressSheets()->sheet();
        // The engine is reached after logind has answered.
        ASSERT_TRUE(processUntil([&] { return gate->entered() >= 1; }));
        QCoreApplication::processEvents();
        QLabel* note = labelContaining(sheet, QStringLiteral("処理中はマシンのスリープを抑制しています。"));
        ASSERT_NE(note, nullptr);
        EXPECT_EQ(note->isVisible(), c.heldOff);
        EXPECT_EQ(view->model()->operations().operationProgress()->idleSleepHeldOff(), c.heldOff);
        testsupport::saveScreenshot(sheet, QStringLiteral("AssembledWindow"),
                                    QStringLiteral("sleep-note-") + QString::fromLatin1(c.name).replace(' ', '-'));
        gate->open();
        ASSERT_TRUE(processUntil([&] { return view->model()->operations().activeRunCount() == 0; }));
        session.reset();
    }
    EXPECT_EQ(refusing.nextLine(), "Inhibit idle|Brisma|Brisma: 圧縮 in progress|block");
    EXPECT_EQ(refusing.nextLine(), "refused");
}

TEST_F(AssembledWindow, ClearingTheFiltersEmptiesTheSearchFieldToo) {
    ASSERT_NO_FATAL_FAILURE(start({.makeCompressor = engine()}));
    registerFolder(1);
    waitForScannedFolder(1);
    QLineEdit* field = view->searchField();
    QTest::keyClicks(field, QStringLiteral("zzz"));
    ASSERT_EQ(view->model()->searchQuery(), "zzz");
    QPushButton* clear = nullptr;
    ASSERT_TRUE(processUntil([&] {
        for (QPushButton* button : window->findChildren<QPushButton*>()) {
            if (button->text() == QStringLiteral("フィルタをクリア") && button->isVisible()) {
                clear = button;
            }
        }
        return clear != nullptr;
    }));
    testsupport::saveScreenshot(window, QStringLiteral("AssembledWindow"), QStringLiteral("search-no-match"));
    clear->click();
    EXPECT_EQ(view->model()->searchQuery(), "");
    EXPECT_EQ(field->text(), QString());
    // The next keystroke starts a new query instead of extending the old one.
    QTest::keyClicks(field, QStringLiteral("D"));
    EXPECT_EQ(view->model()->searchQuery(), "D");
    EXPECT_TRUE(processUntil([&] { return view->contentTable()->table()->tableModel().rowCount() == 1; }, 5000));
}

TEST_F(AssembledWindow, ChangingTheRatioModeRedrawsTheTableAtOnce) {
    ASSERT_NO_FATAL_FAILURE(start({.makeCompressor = engine()}));
    registerFolder(2);
    waitForScannedFolder(2);
    const MainTableModel& table = view->contentTable()->table()->tableModel();
    const QModelIndex ratio = table.index(0, static_cast<int>(TableColumn::ratio));
    const QString remaining = table.data(ratio).toString();
    ASSERT_FALSE(remaining.isEmpty());
    // As the settings window stores it.
    SettingsNotifier::instance().setValue(QStringLiteral("ratioDisplayMode"), QStringLiteral("reduction"));
    const QString reduction = table.data(ratio).toString();
    EXPECT_NE(reduction, remaining);
    EXPECT_EQ(reduction, formatted(RatioDisplayMode::reduction, 1.0));
    EXPECT_EQ(remaining, formatted(RatioDisplayMode::remaining, 1.0));
}

// However narrow the window or the column, the ratio cell keeps its figure
// whole: the words give way, and the pointer on the cell still reads them.
TEST_F(AssembledWindow, TheRatioColumnKeepsItsFigureWholeAtEveryWidth) {
    struct Case {
        const char* name;
        RatioDisplayMode mode;
        enum { window840, windowMinimum, columnMinimum } width;
        // The whole text fits ("0% 削減" does even in the narrowest
        // column); else the figure alone is shown ("オリジナルの 100%" is
        // wider than the column is at 840 px).
        bool wordsFit;
    };
    const Case cases[] = {
        {"840 px", RatioDisplayMode::remaining, Case::window840, false},
        {"the window's minimum width", RatioDisplayMode::remaining, Case::windowMinimum, false},
        {"the column at its minimum width", RatioDisplayMode::remaining, Case::columnMinimum, false},
        {"840 px, reduction", RatioDisplayMode::reduction, Case::window840, true},
        {"the window's minimum width, reduction", RatioDisplayMode::reduction, Case::windowMinimum, true},
        {"the column at its minimum width, reduction", RatioDisplayMode::reduction, Case::columnMinimum, true},
    };
    // One folder, registered before: each window below opens on it.
    ASSERT_NO_FATAL_FAILURE(start({.makeCompressor = engine()}));
    registerFolder(2);
    waitForScannedFolder(2);
    session.reset();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh settings each time: the columns share the window's width.
        QSettings().remove(QStringLiteral("mainTableColumns"));
        QSettings().remove(QStringLiteral("mainTableColumnsFitWidth"));
        QSettings().remove(QStringLiteral("mainWindowGeometry"));
        QSettings().setValue(QStringLiteral("ratioDisplayMode"), rawValue(c.mode));
        ASSERT_NO_FATAL_FAILURE(start({.makeCompressor = engine()}));
        waitForScannedFolder(2);
        MainTableView* table = view->contentTable()->table();
        QHeaderView* header = table->header();
        const int column = static_cast<int>(TableColumn::ratio);
        const int wide = header->sectionSize(column);
        if (c.width == Case::columnMinimum) {
            header->resizeSection(column, 1);  // dragged as far as it goes
            ASSERT_EQ(header->sectionSize(column), tableColumn(TableColumn::ratio).minWidth);
        } else {
            const int width = c.width == Case::window840 ? 840 : window->minimumSizeHint().width();
            ASSERT_LE(window->minimumSizeHint().width(), width);
            window->resize(width, window->height());
            ASSERT_TRUE(processUntil(
                [&] {
                    return header->sectionSize(column) < wide &&
                           (header->length() <= table->viewport()->width() ||
                            header->sectionSize(column) == tableColumn(TableColumn::ratio).minWidth);
                },
                5000))
                << "window " << window->width() << " column " << header->sectionSize(column);
        }
        const QModelIndex ratio = table->model()->index(0, column);
        table->scrollTo(ratio);  // a narrow window shows the column once scrolled to
        QApplication::processEvents();
        testsupport::saveScreenshotAsShown(
            window, QStringLiteral("AssembledWindow"),
            QStringLiteral("ratio-column-") + rawValue(c.mode) + QStringLiteral("-") +
                QString::number(c.width == Case::columnMinimum ? header->sectionSize(column) : window->width()));
        const CellContent content = table->tableModel().content(ratio);
        ASSERT_EQ(content.text, formatted(c.mode, 1.0));
        QStyleOptionViewItem option;
        option.rect = table->visualRect(ratio);
        option.font = table->font();
        option.fontMetrics = table->fontMetrics();
        const auto* delegate = qobject_cast<const MainTableDelegate*>(table->itemDelegate());
        ASSERT_NE(delegate, nullptr);
        const QString shown = delegate->shownText(option, ratio);
        EXPECT_EQ(shown, c.wordsFit ? content.text : formattedFigure(c.mode, 1.0))
            << "in " << option.rect.width() << " px";
        if (shown != content.text) {
            // The words left out are on the pointer.
            const QLabel* tip = hoverToolTip(table->viewport(), option.rect.center());
            EXPECT_TRUE(tip != nullptr && tip->text().contains(content.text))
                << (tip != nullptr ? tip->text().toStdString() : "no tooltip");
            QToolTip::hideText();
        }
        session.reset();
    }
}

TEST_F(AssembledWindow, CtrlQDuringARunQuitsAfterTheFilesInFlightAreSaved) {
    const auto gate = makeGate();
    ASSERT_NO_FATAL_FAILURE(start({.makeCompressor = engine(gate)}));
    registerFolder(20);
    const std::string rowID = waitForScannedFolder(20);
    view->contentTable()->table()->setSelectedIDs(RowIDSet{rowID});
    ASSERT_TRUE(processUntil([&] { return view->bottomActionBar()->values().compressableCount == 20; }));
    view->bottomActionBar()->compressButton()->click();
    ASSERT_TRUE(processUntil([&] { return view->progressSheets()->sheet() != nullptr; }));
    QPointer<OperationProgressSheet> sheet = view->progressSheets()->sheet();
    ASSERT_TRUE(processUntil([&] { return sheet->isActiveWindow(); }, 5000));
    // Eight files wait in the engine, the most a run holds at once.
    ASSERT_TRUE(processUntil([&] { return gate->entered() == 8; }, 5000));
    // They finish once the run has been cancelled, so none after them starts.
    const auto progress = view->model()->operations().operationProgress();
    ASSERT_TRUE(progress->task().has_value());
    const std::stop_callback letThemFinish(progress->task()->get_token(), [gate] { gate->open(); });
    const auto storeURL = app::AppContext::container()->storeURL();
    testsupport::saveScreenshot(sheet.data(), QStringLiteral("AssembledWindow"), QStringLiteral("sheet-before-quit"));

    QTimer::singleShot(0, sheet.data(), [&] { QTest::keyClick(sheet.data(), Qt::Key_Q, Qt::ControlModifier); });
    int status = -1;
    ASSERT_TRUE(runUntilQuit(status)) << "Ctrl+Q did not quit";
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(session->application().mainWindows().empty());
    EXPECT_TRUE(progress->wasCancelled());
    EXPECT_TRUE(progress->isFinished());
    EXPECT_EQ(gate->entered(), 8);
    auto reopened = models::makeModelContainer(storeURL);
    models::ModelContext context(*reopened);
    EXPECT_EQ(context.fetch<models::CompressionLog>().size(), 8U);
}

TEST_F(AssembledWindow, CtrlQQuitsWhileTheFinishedSheetWaitsForClose) {
    ASSERT_NO_FATAL_FAILURE(start({.makeCompressor = engine()}));
    // More files than a run whose sheet goes by itself.
    registerFolder(12);
    const std::string rowID = waitForScannedFolder(12);
    view->contentTable()->table()->setSelectedIDs(RowIDSet{rowID});
    ASSERT_TRUE(processUntil([&] { return view->bottomActionBar()->values().compressableCount == 12; }));
    view->bottomActionBar()->compressButton()->click();
    ASSERT_TRUE(processUntil([&] {
        const auto progress = view->model()->operations().operationProgress();
        return progress && progress->isFinished() && view->model()->operations().activeRunCount() == 0;
    }));
    QPointer<OperationProgressSheet> sheet = view->progressSheets()->sheet();
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(processUntil([&] { return sheet->isActiveWindow() && sheet->closeButton()->isVisible(); }, 5000));

    QTimer::singleShot(0, sheet.data(), [&] { QTest::keyClick(sheet.data(), Qt::Key_Q, Qt::ControlModifier); });
    int status = -1;
    EXPECT_TRUE(runUntilQuit(status)) << "Ctrl+Q did not quit";
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(session->application().mainWindows().empty());
}

TEST_F(AssembledWindow, TheTablesColumnLayoutIsKeptForTheNextLaunch) {
    ASSERT_NO_FATAL_FAILURE(start({.makeCompressor = engine()}));
    registerFolder(2);
    waitForScannedFolder(2);
    QHeaderView* header = view->contentTable()->table()->header();
    const int path = static_cast<int>(TableColumn::path);
    const int kind = static_cast<int>(TableColumn::kind);
    ASSERT_TRUE(header->isSectionHidden(path));

    // "場所" shown from the header's menu, as the user does.
    const QPoint where(10, header->height() / 2);
    QContextMenuEvent click(QContextMenuEvent::Mouse, where, header->viewport()->mapToGlobal(where));
    QApplication::sendEvent(header->viewport(), &click);
    QMenu* menu = header->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    QAction* pathAction = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text() == QStringLiteral("場所")) {
            pathAction = action;
        }
        if (action->text() == QStringLiteral("名前")) {
            EXPECT_FALSE(action->isEnabled());
        }
    }
    ASSERT_NE(pathAction, nullptr);
    pathAction->trigger();
    menu->close();
    ASSERT_FALSE(header->isSectionHidden(path));
    // Dragged next to the names, and the kind column widened by hand.
    header->moveSection(header->visualIndex(path), 1);
    header->resizeSection(kind, 104);
    EXPECT_TRUE(QSettings().contains(QStringLiteral("mainTableColumns")));

    session.reset();
    ASSERT_NO_FATAL_FAILURE(start({.makeCompressor = engine()}));
    waitForScannedFolder(2);
    header = view->contentTable()->table()->header();
    EXPECT_FALSE(header->isSectionHidden(path));
    EXPECT_FALSE(header->isSectionHidden(static_cast<int>(TableColumn::name)));
    EXPECT_EQ(header->visualIndex(path), 1);
    EXPECT_EQ(header->sectionSize(kind), 104);
    EXPECT_FALSE(view->model()->columnCustomization().toByteArray().isEmpty());
    testsupport::saveScreenshotAsShown(window, QStringLiteral("AssembledWindow"),
                                       QStringLiteral("main-table-columns-kept"));
}

TEST_F(AssembledWindow, TheWindowOpensWhereAndAsLargeAsItWasLeft) {
    ASSERT_NO_FATAL_FAILURE(start({.makeCompressor = engine()}));
    const QRect screen = window->screen()->availableGeometry();
    const QSize size = window->minimumSizeHint().expandedTo(QSize(600, 400)) + QSize(40, 30);
    ASSERT_TRUE(QRect(screen.topLeft(), size).translated(60, 40).intersected(screen).size() == size)
        << "the screen is too small for the test";
    window->setGeometry(QRect(screen.topLeft() + QPoint(60, 40), size));
    const QRect left = window->geometry();
    ASSERT_EQ(left.size(), size);
    // Closed by the user.
    QPointer<MainWindow> closing = window;
    ASSERT_TRUE(window->close());
    ASSERT_TRUE(processUntil([&] { return closing.isNull(); }, 5000));

    session.reset();
    ASSERT_NO_FATAL_FAILURE(start({.makeCompressor = engine()}));
    EXPECT_EQ(window->geometry(), left);
    // A window opened beside it is placed by the desktop, not over it.
    QPointer<MainWindow> second = session->application().newMainWindow();
    EXPECT_NE(second->geometry(), left);
    delete second.data();
    testsupport::saveScreenshotAsShown(window, QStringLiteral("AssembledWindow"),
                                       QStringLiteral("main-window-geometry-kept"));

    // Left off every screen (a display unplugged since), and the program
    // quit with it open: the next launch brings it back whole onto the screen.
    window->move(screen.right() + 2000, screen.bottom() + 2000);
    session.reset();
    ASSERT_NO_FATAL_FAILURE(start({.makeCompressor = engine()}));
    EXPECT_EQ(window->size(), left.size());
    EXPECT_TRUE(window->screen()->availableGeometry().contains(window->geometry()));
}

TEST_F(AssembledWindow, AFolderThisUserMayNotListSaysSoAndKeepsItsTotals) {
    ASSERT_NO_FATAL_FAILURE(start({.makeCompressor = engine()}));
    const auto folder = registerFolder(3);
    ASSERT_NO_FATAL_FAILURE(scanAndSave(3));

    std::filesystem::permissions(folder, std::filesystem::perms::none);
    const testsupport::WithoutFileAccessOverride asAUser;
    if (::geteuid() == 0 && !asAUser.dropped()) {
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        GTEST_SKIP() << "root reads every folder";
    }
    support::clearLogEntries();
    refresh();
    const bool settled = listingFailed();
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    ASSERT_TRUE(settled);
    ASSERT_NO_FATAL_FAILURE(expectNotReadableKeepingTotals(3));
    testsupport::saveScreenshot(window, QStringLiteral("AssembledWindow"), QStringLiteral("folder-not-listable"));
}

// A folder on the volume, the only place compression happens, made
// unreadable by its owner: it is still the place registered, in the session
// that registered it and in a later one, and the reason given is the real one.
TEST_F(AssembledWindowOnVolume, AFolderOnTheVolumeThisUserMayNotListIsStillThePlaceAndSaysSo) {
    ASSERT_NO_FATAL_FAILURE(start({.makeCompressor = engine()}));
    const auto folder = registerFolder(3, volume->path());
    ASSERT_NO_FATAL_FAILURE(scanAndSave(3));
    const Unreadable unreadable(folder);
    const testsupport::WithoutFileAccessOverride asAUser;
    if (::geteuid() == 0 && !asAUser.dropped()) {
        GTEST_SKIP() << "root reads every folder";
    }

    for (const bool earlierSession : {false, true}) {
        SCOPED_TRACE(earlierSession ? "registered in an earlier session" : "registered in this session");
        support::clearLogEntries();
        if (earlierSession) {
            // The store and the summaries are all this session has of it.
            session.reset();
            ASSERT_NO_FATAL_FAILURE(start({.makeCompressor = engine()}));
        } else {
            refresh();
        }
        ASSERT_TRUE(listingFailed());
        ASSERT_NO_FATAL_FAILURE(expectNotReadableKeepingTotals(3, folder));
        const QString state = earlierSession ? QStringLiteral("volume-folder-not-listable-next-launch")
                                             : QStringLiteral("volume-folder-not-listable");
        testsupport::saveScreenshotAsShown(window, QStringLiteral("AssembledWindow"), state);
        testsupport::saveScreenshot(view->alerts()->errorAlert(), QStringLiteral("AssembledWindow"),
                                    state + QStringLiteral("-alert"));
        // The status cell's tooltip, as the pointer resting on it shows it.
        MainTableView* table = view->contentTable()->table();
        const QRect cell = table->visualRect(table->model()->index(0, static_cast<int>(TableColumn::status)));
        QLabel* tip = hoverToolTip(table->viewport(), cell.center());
        ASSERT_NE(tip, nullptr);
        EXPECT_TRUE(tip->text().contains(QStringLiteral("最新の状態は確認できませんでした。")))
            << tip->text().toStdString();
        EXPECT_FALSE(tip->text().contains(QStringLiteral("いま最新の状態を確認しています。")));
        testsupport::saveScreenshotAsShown(tip, QStringLiteral("AssembledWindow"), state + QStringLiteral("-tooltip"));
        QToolTip::hideText();
    }
}

// A file that an earlier run left as not shrinking reads so after every
// scan; "最新の状態を取得" shows it as it is on disk, and "圧縮" then takes
// it, and the record goes with the success.
TEST_F(AssembledWindowOnVolume, AFileRecordedAsNotShrinkingIsCompressedOnceItsStateIsFetchedAgain) {
    // The real engine, on the volume.
    ASSERT_NO_FATAL_FAILURE(start({}));
    const auto file = std::filesystem::canonical(volume->path()) / "Documents" / "file0.txt";
    {
        models::ModelContext& context = app::AppContext::container()->mainContext();
        const models::IncompressibleFile::PathAndSize recorded{file, static_cast<std::int64_t>(kFileSize)};
        models::IncompressibleFile::record({&recorded, 1}, context);
        context.save();
    }
    registerFolder(1, volume->path());
    const scanning::DisplayRow* folder = scannedFolder(1);
    ASSERT_NE(folder, nullptr);
    const std::string fileID(folder->children()->front().id());
    ASSERT_EQ(folder->children()->front().url(), file.native());
    scanning::FileStatusCache& cache = view->model()->cache();
    EXPECT_TRUE(cache.entry(fileID).isLoaded(Status::incompressible));
    BottomActionBar& bar = *view->bottomActionBar();
    view->contentTable()->table()->setSelectedIDs(RowIDSet{fileID});
    ASSERT_TRUE(processUntil([&] { return bar.values().selectionCount == 1; }));
    EXPECT_EQ(statusText(fileID), QStringLiteral("◌ 圧縮不可"));
    EXPECT_FALSE(bar.compressButton()->isEnabled());
    testsupport::saveScreenshotAsShown(window, QStringLiteral("AssembledWindow"),
                                       QStringLiteral("recorded-incompressible-before-fetch"));

    ASSERT_NO_FATAL_FAILURE(chooseInRowMenu(fileID, QStringLiteral("最新の状態を取得")));
    ASSERT_TRUE(processUntil([&] { return cache.entry(fileID).isLoaded(Status::uncompressed); }));
    ASSERT_TRUE(processUntil([&] { return bar.values().compressableCount == 1; }));
    EXPECT_EQ(statusText(fileID), QStringLiteral("○ 未圧縮"));
    EXPECT_TRUE(bar.compressButton()->isEnabled());
    {
        QMenu* menu = openRowMenu(fileID);
        ASSERT_NE(menu, nullptr);
        QAction* compress = menuAction(*menu, QStringLiteral("圧縮"));
        ASSERT_NE(compress, nullptr);
        EXPECT_TRUE(compress->isEnabled());
        testsupport::saveScreenshotAsShown(window, QStringLiteral("AssembledWindow"),
                                           QStringLiteral("recorded-incompressible-after-fetch"));
        menu->close();
    }

    QTest::mouseClick(bar.compressButton(), Qt::LeftButton);
    ASSERT_TRUE(processUntil([&] {
        return cache.entry(fileID).isLoaded(Status::compressed) && view->model()->operations().activeRunCount() == 0;
    }));
    EXPECT_EQ(compression::FileCompressionInspector::inspect(file).status.kind, Status::compressed);
    ASSERT_TRUE(processUntil(
        [&] { return models::IncompressibleFile::allPaths(app::AppContext::container()->mainContext()).empty(); }));
    EXPECT_EQ(statusText(fileID), QStringLiteral("● 圧縮済み"));
}

// What the nightly job remembers while the window is open reaches the rows
// of a folder already listed as soon as the window reads the store again,
// here because another place is registered: the file reads as not
// shrinking, and "すべて圧縮" no longer counts it.
TEST_F(AssembledWindowOnVolume, AFileRememberedWhileTheWindowIsOpenShowsSoOnceRegisteringAPlaceReadsTheStore) {
    ASSERT_NO_FATAL_FAILURE(start({.makeCompressor = engine()}));
    const auto base = std::filesystem::canonical(volume->path());
    registerFolder(2, base);
    const scanning::DisplayRow* folder = scannedFolder(2);
    ASSERT_NE(folder, nullptr);
    const std::string folderID(folder->id());
    const scanning::DisplayRow& remembered = folder->children()->front();
    const std::string fileID(remembered.id());
    const std::filesystem::path file(std::string(remembered.url()));
    const auto uncompressedCount = [&]() -> std::int64_t {
        const auto* state = std::get_if<GuidanceState::Uncompressed>(&view->model()->guidance().state.value);
        return state != nullptr ? state->count : 0;
    };
    ASSERT_TRUE(processUntil([&] { return uncompressedCount() == 2; }));
    ASSERT_EQ(statusText(fileID), QStringLiteral("○ 未圧縮"));
    ASSERT_NO_FATAL_FAILURE(unfold(folderID));
    testsupport::saveScreenshotAsShown(window, QStringLiteral("AssembledWindow"),
                                       QStringLiteral("remembered-while-open-before-read"));

    {
        // As the nightly job records it, in the same store.
        models::ModelContext& context = app::AppContext::container()->mainContext();
        const models::IncompressibleFile::PathAndSize recorded{file, static_cast<std::int64_t>(kFileSize)};
        models::IncompressibleFile::record({&recorded, 1}, context);
        context.save();
    }
    const auto other = base / "Other";
    std::filesystem::create_directories(other);
    const registration::PlaceRequest place{other, registration::ItemKind::folder, true};
    (void)registration::RegistrationCoordinator().registerPlaces({&place, 1},
                                                                 app::AppContext::container()->mainContext());

    scanning::FileStatusCache& cache = view->model()->cache();
    ASSERT_TRUE(processUntil([&] { return cache.entry(fileID).isLoaded(Status::incompressible); }));
    ASSERT_TRUE(processUntil([&] { return uncompressedCount() == 1; }));
    EXPECT_EQ(statusText(fileID), QStringLiteral("◌ 圧縮不可"));
    EXPECT_EQ(view->model()->displayRowsCache()->size(), 2U);
    ASSERT_NO_FATAL_FAILURE(unfold(folderID));
    testsupport::saveScreenshotAsShown(window, QStringLiteral("AssembledWindow"),
                                       QStringLiteral("remembered-while-open-after-read"));
}

// A file registered on its own shows as it is on disk once the window's own
// "圧縮" found that it does not shrink, as every scan shows it: it is
// offered again at once.
TEST_F(AssembledWindowOnVolume, AFileRegisteredOnItsOwnShowsAsOnDiskAfterTheWindowFoundItDoesNotShrink) {
    // The real engine, on the volume.
    ASSERT_NO_FATAL_FAILURE(start({}));
    const auto file = std::filesystem::canonical(volume->path()) / "random.bin";
    {
        std::mt19937_64 random(7);
        std::string bytes(kFileSize, '\0');
        for (char& byte : bytes) {
            byte = static_cast<char>(random());
        }
        std::ofstream(file, std::ios::binary) << bytes;
    }
    const registration::PlaceRequest place{file, registration::ItemKind::file, false};
    (void)registration::RegistrationCoordinator().registerPlaces({&place, 1},
                                                                 app::AppContext::container()->mainContext());
    scanning::FileStatusCache& cache = view->model()->cache();
    std::string fileID;
    ASSERT_TRUE(processUntil([&] {
        const auto& rows = view->model()->displayRowsCache();
        if (!rows || rows->size() != 1) {
            return false;
        }
        fileID = std::string(rows->front().id());
        return cache.entry(fileID).isLoaded(Status::uncompressed);
    }));
    BottomActionBar& bar = *view->bottomActionBar();
    view->contentTable()->table()->setSelectedIDs(RowIDSet{fileID});
    ASSERT_TRUE(processUntil([&] { return bar.values().compressableCount == 1; }));
    ASSERT_NO_FATAL_FAILURE(waitUntilSettled());
    testsupport::saveScreenshotAsShown(window, QStringLiteral("AssembledWindow"),
                                       QStringLiteral("file-on-its-own-before-compress"));

    QTest::mouseClick(bar.compressButton(), Qt::LeftButton);
    ASSERT_TRUE(processUntil([&] {
        return view->model()->operations().activeRunCount() == 0 &&
               view->model()->operations().operationProgress() == nullptr;
    }));
    // The run found it does not shrink and remembers so.
    EXPECT_TRUE(models::IncompressibleFile::allPaths(app::AppContext::container()->mainContext())
                    .contains(file.native()));
    EXPECT_EQ(compression::FileCompressionInspector::inspect(file).status.kind, Status::uncompressed);
    EXPECT_TRUE(cache.entry(fileID).isLoaded(Status::uncompressed));
    ASSERT_NO_FATAL_FAILURE(waitUntilSettled());
    EXPECT_EQ(statusText(fileID), QStringLiteral("○ 未圧縮"));
    EXPECT_EQ(bar.compressButton()->text(), QStringLiteral("圧縮 (1)"));
    EXPECT_TRUE(bar.compressButton()->isEnabled());
    testsupport::saveScreenshotAsShown(window, QStringLiteral("AssembledWindow"),
                                       QStringLiteral("file-on-its-own-after-compress"));
}

// A folder this user may not list has nothing the window could compress:
// compressing it is not offered, and both places say why and what to do;
// made readable and fetched again, its files are offered and compressed.
TEST_F(AssembledWindow, AFolderThatCouldNotBeListedIsNotOfferedForCompressionAndSaysWhy) {
    std::atomic<int> compressed{0};
    ASSERT_NO_FATAL_FAILURE(start({.makeCompressor = [&compressed]() -> std::unique_ptr<compression::FileCompressing> {
        return std::make_unique<compression::testing::FakeCompressor>(
            [&compressed](const std::filesystem::path& url, compression::BatchOperationKind) {
                ++compressed;
                return compression::CompressionResult{url, 20000, 4000, codec::CompressionType::lzfseRsrc};
            });
    }}));
    const auto folder = registerFolder(3);
    ASSERT_NO_FATAL_FAILURE(scanAndSave(3));
    const Unreadable unreadable(folder);
    {
        const testsupport::WithoutFileAccessOverride asAUser;
        if (::geteuid() == 0 && !asAUser.dropped()) {
            GTEST_SKIP() << "root reads every folder";
        }
        refresh();
        ASSERT_TRUE(listingFailed());
    }
    ASSERT_TRUE(processUntil([&] { return view->alerts()->errorAlert() != nullptr; }, 5000));
    view->alerts()->errorAlert()->accept();

    const std::string folderID(view->model()->displayRowsCache()->front().id());
    BottomActionBar& bar = *view->bottomActionBar();
    view->contentTable()->table()->setSelectedIDs(RowIDSet{folderID});
    ASSERT_TRUE(processUntil([&] { return bar.values().selectionCount == 1; }));
    const QString why = QString::fromUtf8(unlistedFolderCompressHelp);
    EXPECT_FALSE(bar.values().compressAfterScan);
    EXPECT_EQ(bar.compressButton()->text(), QStringLiteral("圧縮 (0)"));
    EXPECT_FALSE(bar.compressButton()->isEnabled());
    EXPECT_TRUE(bar.compressButton()->toolTip().contains(why)) << bar.compressButton()->toolTip().toStdString();
    {
        QMenu* menu = openRowMenu(folderID);
        ASSERT_NE(menu, nullptr);
        QAction* compress = menu->actions().front();
        EXPECT_EQ(compress->text(), QStringLiteral("圧縮"));
        EXPECT_FALSE(compress->isEnabled());
        EXPECT_EQ(compress->toolTip(), why);
        testsupport::saveScreenshotAsShown(window, QStringLiteral("AssembledWindow"),
                                           QStringLiteral("folder-not-listable-compress-menu"));
        menu->close();
    }
    testsupport::saveScreenshotAsShown(window, QStringLiteral("AssembledWindow"),
                                       QStringLiteral("folder-not-listable-compress-button"));
    EXPECT_FALSE(view->model()->deferredCompression().has_value());
    {
        // The File menu's command says the same, clicked as a user would.
        QAction* command = commandAction(*window->menuBar(), app::Command::compressSelection);
        ASSERT_NE(command, nullptr);
        EXPECT_FALSE(command->isEnabled());
        EXPECT_EQ(command->toolTip(), why);
        auto* fileMenu = qobject_cast<QMenu*>(command->parent());
        ASSERT_NE(fileMenu, nullptr);
        QMenuBar* menuBar = window->menuBar();
        QTest::mouseClick(menuBar, Qt::LeftButton, {}, menuBar->actionGeometry(fileMenu->menuAction()).center());
        ASSERT_TRUE(processUntil([&] { return fileMenu->isVisible(); }, 5000));
        testsupport::saveScreenshotAsShown(fileMenu, QStringLiteral("AssembledWindow"),
                                           QStringLiteral("folder-not-listable-file-menu"));
        const QLabel* tip = hoverToolTip(fileMenu, fileMenu->actionGeometry(command).center());
        EXPECT_TRUE(tip != nullptr && tip->text() == why)
            << (tip != nullptr ? tip->text().toStdString() : "no tooltip");
        QToolTip::hideText();
        QTest::mouseClick(fileMenu, Qt::LeftButton, {}, fileMenu->actionGeometry(command).center());
        QApplication::processEvents();
        EXPECT_FALSE(view->model()->deferredCompression().has_value());
        EXPECT_EQ(view->model()->operations().activeRunCount(), 0);
        fileMenu->close();
    }
    {
        // The folder's icon says what its status cell says: nothing is waiting to be checked.
        MainTableView* table = view->contentTable()->table();
        const QRect cell = table->visualRect(table->model()->index(0, static_cast<int>(TableColumn::name)));
        QLabel* tip = hoverToolTip(table->viewport(), QPoint(cell.left() + 12, cell.center().y()));
        ASSERT_NE(tip, nullptr);
        EXPECT_TRUE(tip->text().contains(QStringLiteral("中身を読み取れなかったため、確認できませんでした。")))
            << tip->text().toStdString();
        EXPECT_FALSE(tip->text().contains(QStringLiteral("まだ中身を確認していません")));
        testsupport::saveScreenshotAsShown(tip, QStringLiteral("AssembledWindow"),
                                           QStringLiteral("folder-not-listable-icon-tooltip"));
        QToolTip::hideText();
    }

    // Readable again: what the help says to do makes its files compressible.
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
    ASSERT_NO_FATAL_FAILURE(chooseInRowMenu(folderID, QStringLiteral("最新の状態を取得")));
    ASSERT_TRUE(processUntil([&] { return bar.values().compressableCount == 3; }));
    EXPECT_TRUE(bar.compressButton()->isEnabled());
    EXPECT_TRUE(commandAction(*window->menuBar(), app::Command::compressSelection)->isEnabled());
    QTest::mouseClick(bar.compressButton(), Qt::LeftButton);
    ASSERT_TRUE(
        processUntil([&] { return compressed.load() == 3 && view->model()->operations().activeRunCount() == 0; }));
}

// The columns as the window last showed them, in the next window: narrowed
// with the window, whether or not the user had changed the layout before.
TEST_F(AssembledWindow, TheColumnsComeBackAsTheNarrowedWindowShowedThem) {
    for (const bool movedBefore : {false, true}) {
        SCOPED_TRACE(movedBefore ? "a column moved before" : "the layout as it came");
        QSettings().remove(QStringLiteral("mainTableColumns"));
        QSettings().remove(QStringLiteral("mainTableColumnsFitWidth"));
        QSettings().remove(QStringLiteral("mainWindowGeometry"));
        ASSERT_NO_FATAL_FAILURE(start({.makeCompressor = engine()}));
        if (!movedBefore) {
            registerFolder(2);  // kept for the later windows
        }
        waitForScannedFolder(2);
        MainTableView* table = view->contentTable()->table();
        QHeaderView* header = table->header();
        if (movedBefore) {
            header->moveSection(header->visualIndex(static_cast<int>(TableColumn::kind)), 1);
        }
        const auto widths = [&] {
            std::vector<int> shown;
            for (int visual = 0; visual < header->count(); ++visual) {
                const int column = header->logicalIndex(visual);
                shown.push_back(header->isSectionHidden(column) ? -1 : header->sectionSize(column));
            }
            return shown;
        };
        const std::vector<int> wide = widths();
        // Narrower than the default window, wide enough for every column's minimum.
        const int narrowed = std::max(840, window->minimumSizeHint().width());
        ASSERT_LT(narrowed, window->width());
        window->resize(narrowed, window->height());
        const bool fitted =
            processUntil([&] { return widths() != wide && header->length() <= table->viewport()->width(); }, 5000);
        ASSERT_TRUE(fitted) << "window " << window->width() << " viewport " << table->viewport()->width() << " header "
                            << header->length() << " wide " << ::testing::PrintToString(wide) << " now "
                            << ::testing::PrintToString(widths());
        QApplication::processEvents();
        const std::vector<int> narrow = widths();
        const int narrowWidth = window->width();
        EXPECT_LE(header->length(), table->viewport()->width());
        QPointer<MainWindow> closing = window;
        ASSERT_TRUE(window->close());
        ASSERT_TRUE(processUntil([&] { return closing.isNull(); }, 5000));
        session.reset();

        ASSERT_NO_FATAL_FAILURE(start({.makeCompressor = engine()}));
        waitForScannedFolder(2);
        table = view->contentTable()->table();
        header = table->header();
        ASSERT_EQ(window->width(), narrowWidth);
        QApplication::processEvents();
        EXPECT_EQ(widths(), narrow);
        EXPECT_LE(header->length(), table->viewport()->width());
        EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
        testsupport::saveScreenshotAsShown(
            window, QStringLiteral("AssembledWindow"),
            movedBefore ? QStringLiteral("columns-narrowed-kept-moved") : QStringLiteral("columns-narrowed-kept"));
        session.reset();
    }
}

TEST_F(AssembledWindow, AFolderThatCannotBeListedKeepsItsRememberedTotals) {
    ASSERT_NO_FATAL_FAILURE(start({.makeCompressor = engine()}));
    const auto folder = registerFolder(3);
    waitForScannedFolder(3);
    const registration::FolderSummaryStore store;
    ASSERT_TRUE(processUntil([&] {
        QThreadPool::globalInstance()->waitForDone();
        const auto saved = store.load();
        return saved.size() == 1 && saved.begin()->second.fileCount == 3;
    }));

    // The folder is gone (a volume unmounted, a folder moved away) at the next launch.
    session.reset();
    std::filesystem::remove_all(folder);
    ASSERT_NO_FATAL_FAILURE(start({.makeCompressor = engine()}));
    ContentViewModel& model = *view->model();
    ASSERT_TRUE(processUntil([&] {
        return model.errorMessage().has_value() && model.scanState().scanActivity() == nullptr &&
               !model.scanState().summarySavePending() && !model.previousSummaries().empty() &&
               !model.derivedScheduler().isDraining();
    }));
    QThreadPool::globalInstance()->waitForDone();
    const auto saved = store.load();
    ASSERT_EQ(saved.size(), 1U);
    EXPECT_EQ(saved.begin()->second.fileCount, 3);
    // The row shows the remembered totals, not an empty folder.
    ASSERT_TRUE(processUntil([&] {
        const auto& rows = model.displayRowsCache();
        return rows && rows->size() == 1 && rows->front().previousSummary().has_value();
    }));
    const scanning::DisplayRow& row = model.displayRowsCache()->front();
    EXPECT_FALSE(row.folderAggregate().has_value());
    EXPECT_EQ(row.previousSummary()->fileCount, 3);
    testsupport::saveScreenshot(window, QStringLiteral("AssembledWindow"), QStringLiteral("folder-gone"));
}

// The window's self-check with the data directory, where it makes its work
// directory, on a volume served by a brisma-volume of an older build (a
// stand-in answering as those did). The stand-in is read-only, so the store
// stays where the session opened it and only the check is asked with the
// data directory there. The bar says the check failed and gives, whole, the
// line that names the volume and its restart as its detail.
TEST_F(AssembledWindow, ASelfCheckOnAVolumeOfAnOlderBuildNamesTheVolumeAndItsRestart) {
    TOLVANE_REQUIRE_FUSE();
    testsupport::MountedVolume older(testsupport::MountedVolume::olderProgram());
    std::filesystem::create_directories(older.backing() / "data");
    ASSERT_NO_FATAL_FAILURE(start({}));
    CompressionGateModel& gate = *view->gateModel();
    ASSERT_TRUE(gate.selfCheckPassed());
    QAction* check = commandAction(*window->menuBar(), app::Command::runSelfCheck);
    ASSERT_NE(check, nullptr);
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    ::setenv("XDG_DATA_HOME", (older.path() / "data").c_str(), 1);
    check->trigger();
    // The check took its work directory as it started.
    const bool started = processUntil([&] { return gate.isSelfCheckRunning(); }, 5000);
    ::setenv("XDG_DATA_HOME", dataHome.constData(), 1);
    ASSERT_TRUE(started);
    ASSERT_TRUE(processUntil([&] { return !gate.isSelfCheckRunning(); }));

    const GuidanceBar& bar = *view->guidanceBar();
    ASSERT_TRUE(std::holds_alternative<GuidanceState::SelfCheckFailed>(bar.guidance().state.value));
    const QString line = QString::fromStdString(compression::volumeOfAnotherBuildText(older.path()));
    ASSERT_TRUE(line.startsWith(QString::fromStdString(older.path().native() + " "))) << line.toStdString();
    ASSERT_TRUE(line.contains(QStringLiteral("systemctl --user restart brisma-volume"))) << line.toStdString();
    QLabel& detail = *bar.detailLabel();
    EXPECT_EQ(detail.text().toStdString(), line.toStdString());
    ASSERT_TRUE(processUntil([&] { return detail.isVisible(); }, 5000));
    EXPECT_GE(detail.height(), detail.heightForWidth(detail.width())) << "every wrapped line of it shows";
    testsupport::saveScreenshotAsShown(window, QStringLiteral("AssembledWindow"),
                                       QStringLiteral("self-check-volume-of-another-build"));
}

}  // namespace
}  // namespace tolvane::views
