/*
 * Tests the sheet that shows a running and a finished operation, first alone and then driven by a
 * controller. The first fixture pairs an OperationProgress with a sheet: a test changes the
 * progress object and reads the widgets, with a clock it sets itself and callbacks that only
 * count. The second fixture lets OperationController run a fake compressor and checks when
 * ProgressSheetPresenter shows and drops its sheet. setCompletedAt() switches the sheet from the
 * running to the finished layout, and the tests of results set their figures before calling it.
 */
#include "compression/batch/FakeCompressor.h"
#include "models/ModelContainer.h"
#include "operations/OperationController.h"
#include "operations/ProgressSheetTexts.h"
#include "scanning/FileStatusCache.h"
#include "support/ScratchDirectory.h"
#include "views/main/OperationProgressSheet.h"
#include "views/main/ProgressSheetPresenter.h"
#include "views/shared/StatusColors.h"
#include "views/support/Screenshot.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

namespace tolvane::views {
namespace {

using operations::ActiveOperation;
using operations::OperationProgress;
using Clock = OperationProgress::Clock;

// Pumps the event loop until done() holds or ten seconds have passed. done() is asked once more at
// the end, so the result tells success from timeout; it must be cheap and repeatable.
bool processUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // The short sleep keeps the wait from spinning at full load while other threads work.
        QThread::usleep(200);
    }
    return done();
}

// Searches the labels at any depth and compares the whole text: "3 / 10" does not match a title
// that merely contains it. isVisibleTo(root) asks whether the label would show if root were shown,
// so a label hidden by a parent in between does not count.
bool hasVisibleText(QWidget* root, const QString& text) {
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->isVisibleTo(root) && label->text() == text)
            return true;
    }
    return false;
}

class ProgressSheetTest : public ::testing::Test {
protected:
    // The defaults suit most tests; a totalBytes of 0 is passed where the row for processed bytes
    // must stay away.
    std::shared_ptr<OperationProgress> progress(std::int64_t total,
                                                ActiveOperation::Kind kind = ActiveOperation::Kind::compress,
                                                std::int64_t totalBytes = 1000) {
        // The fourth argument is the total capped at 8: a total of 10 gives 8, a total of 4 gives
        // 4.
        return OperationProgress::create(kind, total, totalBytes, std::min<std::int64_t>(total, 8), 100, start);
    }
    // The unique_ptr owns the sheet although window is passed in as well. It lives in the test
    // body, so it is gone before the fixture destroys window.
    std::unique_ptr<OperationProgressSheet> sheet(std::shared_ptr<OperationProgress> p, std::uint64_t physical = 0) {
        ProgressSheetOptions options;
        options.onClose = [this] { ++closes; };
        options.onShowLog = [this] { ++showLogs; };
        // Reads the fixture's now at each call, so a test moves time by assigning to that field.
        options.now = [this] { return now; };
        options.physicalMemoryBytes = physical;
        auto s = std::make_unique<OperationProgressSheet>(std::move(p), std::move(options), &window);
        s->show();
        return s;
    }

    QMainWindow window;
    // start must stay declared before now, which is initialised from it.
    Clock::time_point start = Clock::now();
    Clock::time_point now = start;
    int closes = 0;
    int showLogs = 0;
};

// With a total of one there is nothing to count, so the title has no figures and the spinner
// replaces the bar. The speed text is a placeholder while no bytes have been reported.
TEST_F(ProgressSheetTest, OneFileShowsTheSpinnerAndNoBar) {
    auto s = sheet(progress(1));
    EXPECT_TRUE(s->showsSpinner());
    EXPECT_EQ(s->titleText(), QStringLiteral("圧縮中…"));
    EXPECT_FALSE(s->progressBar()->isVisibleTo(s.get()));
    EXPECT_EQ(s->speedText(), QStringLiteral("計測中…"));
    testsupport::saveScreenshot(s.get(), QStringLiteral("ProgressSheet"), QStringLiteral("one-file-running"));
}

TEST_F(ProgressSheetTest, TenFilesShowCountsAndTheBar) {
    auto p = progress(10);
    auto s = sheet(p);
    // The sheet is already open when the values change, so the checks below also show that it
    // follows the progress object without a call to tick().
    p->setCurrent(3);
    p->setCurrentFileName("a-very-long-name-of-a-file-that-needs-to-be-cut-in-the-middle-somewhere.txt");
    EXPECT_FALSE(s->showsSpinner());
    EXPECT_EQ(s->titleText(), QStringLiteral("圧縮中…（3 / 10）"));
    EXPECT_EQ(s->windowTitle(), s->titleText());  // the window list names the sheet by its heading
    EXPECT_TRUE(s->progressBar()->isVisibleTo(s.get()));
    // 3 of 10 reads as 300, which fits a scale of 1000.
    EXPECT_EQ(s->progressBar()->value(), 300);
    EXPECT_TRUE(hasVisibleText(s.get(), QStringLiteral("3 / 10")));
    testsupport::saveScreenshot(s.get(), QStringLiteral("ProgressSheet"), QStringLiteral("three-of-ten"));
}

// Covers a run that ended with failures: warning title and symbol, result figures, and no bar or
// cancel button.
TEST_F(ProgressSheetTest, FinishedLayoutShowsTheResult) {
    auto p = progress(10);
    auto s = sheet(p, 16'000'000'000);
    p->setCurrent(10);
    p->appendFailure({"1", "a", "x"});
    p->appendFailure({"2", "b", "x"});
    p->setSkippedCount(1);
    p->setBytesProcessedSoFar(300'000'000);
    p->setBytesSavedSoFar(150'000'000);
    p->setCurrentMemoryBytes(100'000'000);
    p->setPeakMemoryBytes(200'000'000);
    p->setSystemAvailableMemoryBytes(8'000'000'000);
    p->setCompletedAt(start + std::chrono::seconds(5));
    EXPECT_EQ(s->titleText(), QStringLiteral("圧縮が完了しました（一部失敗）"));
    EXPECT_EQ(s->shownSymbol(), QStringLiteral("exclamationmark.triangle.fill"));
    // Successes are the total less the failures, 10 - 2 = 8. The skipped file is listed beside
    // them and not taken off.
    EXPECT_TRUE(hasVisibleText(s.get(), QStringLiteral("成功 8 件 · 失敗 2 · スキップ 1")));
    // Sizes use decimal units, so 150'000'000 bytes read as 150 MB.
    EXPECT_TRUE(hasVisibleText(s.get(), QStringLiteral("150 MB")));
    // The encouraging line is kept for clean runs; the two failures suppress it here, and the test
    // of cards and rows shows the opposite case.
    EXPECT_FALSE(hasVisibleText(s.get(), operations::ProgressSheetTexts::encouragementText(150'000'000)));
    EXPECT_FALSE(s->progressBar()->isVisibleTo(s.get()));
    EXPECT_FALSE(s->cancelButton()->isVisibleTo(s.get()));
    EXPECT_EQ(s->remainingText(), QStringLiteral("—"));
    testsupport::saveScreenshot(s.get(), QStringLiteral("ProgressSheet"), QStringLiteral("finished-with-failures"));
}

// How many pixels of a picture are drawn, and how many of those are not in
// the expected colour.
struct Ink {
    int pixels = 0;
    int offHue = 0;
};
// Looks at the rendered pixels, since the tint of a symbol cannot be read from the pixmap in
// another way. Pixels less than half opaque count as empty, which leaves out the faint edge of
// smoothed shapes.
Ink inkOf(const QPixmap& pixmap, const QColor& color) {
    Ink ink;
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() < 128)
                continue;
            ++ink.pixels;
            // Each channel may differ by up to 8, so for a red of 200 the values 192 to 208 pass.
            // This absorbs rounding at partly transparent pixels.
            if (std::abs(pixel.red() - color.red()) > 8 || std::abs(pixel.green() - color.green()) > 8 ||
                std::abs(pixel.blue() - color.blue()) > 8)
                ++ink.offHue;
        }
    }
    return ink;
}

// Runs the three possible endings through the same steps: the sheet is laid out while running,
// measured, finished and measured again. It must have been running first, because the fault to
// catch is height left over from the running layout.
TEST_F(ProgressSheetTest, AFinishedRunTakesTheHeightOfItsResultWithALargeTintedSymbol) {
    struct Case {
        const char* name;
        bool cancel;
        std::size_t failures;
        QString symbol;
        StatusTint tint;
    };
    const Case cases[] = {
        {"done", false, 0, QStringLiteral("checkmark.circle.fill"), StatusTint::green},
        {"cancelled", true, 0, QStringLiteral("pause.circle.fill"), StatusTint::orange},
        {"failures", false, 1, QStringLiteral("exclamationmark.triangle.fill"), StatusTint::orange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = progress(10);
        auto s = sheet(p, 16'000'000'000);
        p->setCurrent(4);
        p->setCurrentMemoryBytes(100'000'000);
        p->setPeakMemoryBytes(200'000'000);
        // Pending layout requests have to be handled before the height is read; otherwise the
        // comparison below would start from a stale size.
        QApplication::processEvents();
        const int runningHeight = s->height();
        if (c.cancel)
            p->cancel();
        for (std::size_t i = 0; i < c.failures; ++i)
            p->appendFailure({std::to_string(i), "a", "x"});
        p->setBytesProcessedSoFar(300'000'000);
        p->setBytesSavedSoFar(150'000'000);
        p->setCompletedAt(start + std::chrono::seconds(5));
        QApplication::processEvents();

        // The notes left: the sheet shrinks to what it shows, so no gap
        // opens under the title or inside the card.
        EXPECT_LT(s->height(), runningHeight);
        // A layout with wrapped text has a height that depends on its width, so sizeHint() is used
        // only where the widget has no such rule.
        EXPECT_EQ(s->height(), s->hasHeightForWidth() ? s->heightForWidth(s->width()) : s->sizeHint().height());
        auto* card = s->findChild<QWidget*>(QStringLiteral("savingsCard"));
        ASSERT_NE(card, nullptr);
        // QRect::bottom() is the last row inside the rectangle, so this difference is one more
        // than the number of empty rows between the two widgets.
        const int belowSummary = card->geometry().top() - s->summaryLabel()->geometry().bottom();
        EXPECT_LE(belowSummary, 18 + 4);
        EXPECT_EQ(card->height(),
                  card->hasHeightForWidth() ? card->heightForWidth(card->width()) : card->sizeHint().height());

        // 28 points, drawn all in its tint.
        EXPECT_EQ(s->shownSymbol(), c.symbol);
        const QPixmap symbol = s->completionSymbolLabel()->pixmap();
        // Converts points to pixels: at 96 dpi, 28 * 96 / 72 = 37.3, rounded to 37.
        const int points28 = qRound(28 * s->logicalDpiY() / 72.0);
        EXPECT_EQ(symbol.deviceIndependentSize().toSize(), QSize(points28, points28));
        const Ink ink = inkOf(symbol, statusColor(c.tint, s->palette()));
        // An empty pixmap would have no pixel of a wrong colour either, so a minimum of ink is
        // needed first. For 37 pixels a side that is more than 1369 / 8 = 171.
        EXPECT_GT(ink.pixels, points28 * points28 / 8);
        EXPECT_EQ(ink.offHue, 0);
        testsupport::saveScreenshotAsShown(s.get(), QStringLiteral("ProgressSheet"),
                                           QStringLiteral("finished-after-running-") + QLatin1String(c.name));
    }
}

// Two finished runs side by side: one with no figures, where the optional parts must be missing,
// and one with figures, where they must appear.
TEST_F(ProgressSheetTest, CardAndRowsAppearOnlyWithTheirFigures) {
    auto p = progress(2, ActiveOperation::Kind::compress, 0);
    auto s = sheet(p);
    p->setCurrent(2);
    p->setCompletedAt(start + std::chrono::seconds(1));
    EXPECT_FALSE(hasVisibleText(s.get(), QStringLiteral("削減")));    // no card at 0
    EXPECT_FALSE(hasVisibleText(s.get(), QStringLiteral("処理量")));  // totalBytes 0
    // Neither memory readings nor a physical memory size were given.
    EXPECT_FALSE(hasVisibleText(s.get(), QStringLiteral("メモリ使用")));

    auto clean = progress(2);
    auto s2 = sheet(clean);
    clean->setCurrent(2);
    clean->setBytesProcessedSoFar(20'000'000);
    clean->setBytesSavedSoFar(10'000'000);
    clean->setSizeSkippedCount(1);
    // The note names the 2 GB limit and the number of files, not the 3 GB that were skipped.
    clean->setSizeSkippedBytes(3'000'000'000);
    clean->setCompletedAt(start + std::chrono::seconds(1));
    EXPECT_TRUE(hasVisibleText(s2.get(), operations::ProgressSheetTexts::encouragementText(10'000'000)));
    EXPECT_TRUE(hasVisibleText(s2.get(), QStringLiteral("処理量")));
    EXPECT_TRUE(hasVisibleText(s2.get(), QStringLiteral("1 件のファイルが 2 GB を超えるためスキップしました")));
    // 10 MB saved out of 20 MB processed is 50%. The share is taken from the processed bytes, not
    // from the total of 1000 that progress() sets.
    EXPECT_TRUE(hasVisibleText(s2.get(), QStringLiteral("50% 縮小")));
    testsupport::saveScreenshot(s2.get(), QStringLiteral("ProgressSheet"), QStringLiteral("finished-clean-size-note"));
}

// Follows the keys through three states in order: running without a task, running with one, and
// finished. Each state builds on the one before it.
TEST_F(ProgressSheetTest, EscapeCancelsOnlyARunningCancellableRun) {
    auto p = progress(5);
    auto s = sheet(p);
    // Without a task there is nothing to stop, so the button is disabled and Escape neither
    // cancels nor hides the sheet.
    EXPECT_FALSE(s->cancelButton()->isEnabled());
    QTest::keyClick(s.get(), Qt::Key_Escape);
    EXPECT_FALSE(p->wasCancelled());
    EXPECT_TRUE(s->isVisible());

    std::stop_source task;
    p->setTask(task);
    EXPECT_TRUE(s->cancelButton()->isEnabled());
    QTest::keyClick(s.get(), Qt::Key_Return);  // no button takes Return while running
    EXPECT_FALSE(p->wasCancelled());
    QTest::keyClick(s.get(), Qt::Key_Escape);
    EXPECT_TRUE(p->wasCancelled());
    // Copies of a std::stop_source share one stop state, so the request made through the progress
    // object shows in the local task.
    EXPECT_TRUE(task.stop_requested());
    // Cancelling only asks the run to stop. The sheet stays until the run reports its end.
    EXPECT_TRUE(s->isVisible());
    s->cancelButton()->click();  // a second press changes nothing visible
    EXPECT_EQ(s->titleText(), QStringLiteral("圧縮中…（0 / 5）"));

    p->setCompletedAt(start + std::chrono::seconds(2));
    // Once finished, Escape does nothing and Return triggers onClose. The callback only counts
    // here, so the sheet is still there for the log button.
    QTest::keyClick(s.get(), Qt::Key_Escape);
    EXPECT_TRUE(s->isVisible());
    EXPECT_EQ(closes, 0);
    QTest::keyClick(s.get(), Qt::Key_Return);
    EXPECT_EQ(closes, 1);
    s->showLogButton()->click();
    EXPECT_EQ(showLogs, 1);
}

// close() returns false when the widget refuses the close event, even for a finished run.
// dismiss() is the way that does hide the sheet.
TEST_F(ProgressSheetTest, AWindowManagerCloseIsIgnored) {
    auto p = progress(1);
    p->setCompletedAt(start);
    auto s = sheet(p);
    EXPECT_FALSE(s->close());
    EXPECT_TRUE(s->isVisible());
    s->dismiss();
    EXPECT_FALSE(s->isVisible());
}

// tick() is called by hand after each change of now, so the figures are exact and no real time has
// to pass.
TEST_F(ProgressSheetTest, TimedFiguresMoveWithTheClockAndFreezeAtTheEnd) {
    auto p = progress(4);
    auto s = sheet(p);
    p->setCurrent(1);
    p->setBytesProcessedSoFar(4'000'000);
    now = start + std::chrono::seconds(2);
    s->tick();
    EXPECT_EQ(s->elapsedText(), QStringLiteral("0:02"));
    // 4'000'000 bytes in 2 seconds.
    EXPECT_EQ(s->speedText(), QStringLiteral("2 MB / 秒"));
    now = start + std::chrono::seconds(3);
    s->tick();
    EXPECT_EQ(s->elapsedText(), QStringLiteral("0:03"));
    p->setCompletedAt(now);
    // The clock runs on to 70 seconds, but the elapsed time stays at the 3 seconds between start
    // and completion.
    now = start + std::chrono::seconds(70);
    s->tick();
    EXPECT_EQ(s->elapsedText(), QStringLiteral("0:03"));
    EXPECT_EQ(s->remainingText(), QStringLiteral("—"));
}

// Supplies what a controller needs for a full run without real compression. container is built
// from scratch, so scratch must stay declared first; it is then also destroyed after the store
// inside it.
class PresentedRunTest : public ::testing::Test {
protected:
    operations::OperationEnvironment environment() {
        operations::OperationEnvironment env;
        env.cache = &cache;
        env.context = &container->mainContext();
        env.isCompressionBlocked = [] { return false; };
        env.retention = [] { return operations::HistoryRetention{}; };
        // A new fake is made per call. It answers from the path alone, with 10000 and 4000 as its
        // figures for each file; the first matches the logicalSize set in rows().
        env.makeCompressor = []() -> std::unique_ptr<compression::FileCompressing> {
            return std::make_unique<compression::testing::FakeCompressor>(
                [](const std::filesystem::path& url, compression::BatchOperationKind) {
                    return compression::CompressionResult{url, 10000, 4000, codec::CompressionType::lzfseRsrc};
                });
        };
        env.memory = {[]() -> std::optional<std::uint64_t> { return 1000; }, [] { return std::uint64_t{5000}; }};
        env.memoryPeriod = std::chrono::milliseconds(10);
        return env;
    }

    // Builds rows with distinct ids and names. No file is written to scratch, which works because
    // the fake compressor does not open the paths.
    std::vector<scanning::DisplayRow> rows(int count) {
        std::vector<scanning::DisplayRow> result;
        for (int i = 0; i < count; ++i) {
            scanning::DisplayRow::Fields fields;
            fields.id = "child-" + std::to_string(i);
            fields.displayName = "f" + std::to_string(i);
            fields.kind = scanning::DisplayRow::DisplayKind::file;
            fields.url = (scratch / fields.displayName).string();
            fields.logicalSize = 10000;
            result.emplace_back(fields);
        }
        return result;
    }

    testsupport::ScratchDirectory scratch;
    std::unique_ptr<models::ModelContainer> container = models::makeModelContainer(scratch / "store.sqlite");
    scanning::FileStatusCache cache;
    QMainWindow window;
};

// Pins the limit from both sides: a clean run of 10 files closes its sheet, one of 11 keeps it
// open.
TEST_F(PresentedRunTest, SmallCleanRunsCloseByThemselvesLargerOnesStay) {
    for (const auto& [files, staysOpen] : {std::pair{10, false}, std::pair{11, true}}) {
        operations::OperationController controller(environment());
        int logsOpened = 0;
        // Declared after the controller and logsOpened, both of which it refers to, so it is
        // destroyed before them.
        ProgressSheetPresenter presenter(&controller, &window, [&] { ++logsOpened; });
        controller.startOperation(ActiveOperation::Kind::compress, rows(files));
        ASSERT_NE(presenter.sheet(), nullptr) << files;
        EXPECT_TRUE(presenter.sheet()->isVisible());
        ASSERT_TRUE(processUntil([&] { return controller.activeRunCount() == 0; })) << files;
        if (!staysOpen) {
            // No events are handled between the end of the wait and this check, so the sheet must
            // be gone by the time the run count reaches 0.
            EXPECT_EQ(presenter.sheet(), nullptr) << files;
            continue;
        }
        ASSERT_NE(presenter.sheet(), nullptr) << files;
        EXPECT_EQ(presenter.sheet()->titleText(), QStringLiteral("圧縮が完了しました"));
        // Choosing the log also ends the presentation: the controller lets go of the progress, the
        // sheet goes away and the callback runs once.
        presenter.sheet()->showLogButton()->click();
        EXPECT_EQ(controller.operationProgress(), nullptr);
        EXPECT_EQ(presenter.sheet(), nullptr);
        EXPECT_EQ(logsOpened, 1);
    }
}

}  // namespace
}  // namespace tolvane::views
