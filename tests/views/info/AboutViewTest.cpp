// The About sheet offscreen: its frame and tabs, the statistics rows before
// and after a snapshot, live store figures and the diagnostics runs.

#include "views/info/AboutCreditsTab.h"
#include "views/info/AboutStatisticsTab.h"
#include "views/info/NoticesSheet.h"
#include "views/info/ProcessFigures.h"

#include "models/CompressionLog.h"
#include "models/ModelContext.h"
#include "models/Uuid.h"
#include "support/ScratchDirectory.h"
#include "views/info/AboutView.h"
#include "views/shared/DesktopActions.h"
#include "gate/MakerSite.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>

namespace tolvane::views {
namespace {

// The result of save is not checked: a picture that cannot be written does not fail a test.
void saveScreenshot(QWidget& widget, const QString& state) {
    const QString folder = QStringLiteral(TOLVANE_BINARY_DIR "/screenshots/AboutView");
    QDir().mkpath(folder);
    widget.grab().save(folder + QLatin1Char('/') + state + QStringLiteral(".png"));
}

// Runs the event loop in slices of up to 10 ms, because results and deletions reach the widgets as
// events. The condition is tested before the clock, so one that already holds returns true at
// once.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 5000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Stands in for the database: it counts the reads and keeps the callback the sheet registers, so a
// test can announce a change itself.
struct FakeStore {
    AboutStatistics figures;
    std::function<void()> changed;
    int reads = 0;
};

// Holds what the sheet's callbacks touch through shared pointers, so that a callback still alive
// after the fixture has valid data. The collection counter is atomic, so collecting may run on
// another thread.
struct Fixture {
    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
    std::shared_ptr<std::atomic<int>> collections = std::make_shared<std::atomic<int>>(0);
    AboutDiagnostics snapshot;
    std::shared_ptr<QList<QUrl>> opened = std::make_shared<QList<QUrl>>();
    std::shared_ptr<QStringList> copied = std::make_shared<QStringList>();

    // The snapshot is copied into its callback here, so changes made to the fixture's snapshot
    // afterwards do not reach the sheet.
    AboutEnvironment environment() {
        snapshot.bundleSizeBytes = 12'345'678;
        snapshot.dbSizeBytes = 40960;
        snapshot.residentMemoryBytes = 80'000'000;
        snapshot.launchCount = 3;
        snapshot.selfCheckPassed = true;
        snapshot.statusListSerial = 7;
        // Set 61 s back so that the uptime shows both a minute and a second.
        snapshot.processStartedAt = std::chrono::system_clock::now() - std::chrono::seconds(61);
        snapshot.applicationSupportDir = QStringLiteral("/home/u/.local/share/Tolvane");
        return AboutEnvironment{
            .readStatistics =
                [store = store] {
                    ++store->reads;
                    return store->figures;
                },
            .observeStore =
                [store = store](std::function<void()> changed) {
                    // The subscription returned is not tied to this callback, so nothing clears it
                    // when the sheet goes. Call it only while the sheet lives.
                    store->changed = std::move(changed);
                    return models::ChangeSubscription();
                },
            .collectDiagnostics =
                [collections = collections, snapshot = snapshot] {
                    ++*collections;
                    return snapshot;
                },
            .openUrl = [opened = opened](const QUrl& url) { opened->append(url); },
            .notices = {.lookup = [] { return std::optional<QByteArray>("# NOTICES\n**as typed**\n"); },
                        .copyToClipboard = [copied = copied](const QString& text) { copied->append(text); }},
        };
    }
};

TEST(AboutViewTest, OpensWindowModalOnTheOverviewWithItsTabs) {
    QMainWindow window;
    window.show();
    // Both turns leave the sheet on a tab other than the first, so the second one shows that a new
    // sheet starts on the overview again.
    for (int opening = 0; opening < 2; ++opening) {
        Fixture fixture;
        auto* about = new AboutView(fixture.environment(), &window);
        // The sheet deletes itself when closed, which is why it is made with new and watched
        // through a QPointer below.
        about->setAttribute(Qt::WA_DeleteOnClose);
        about->open();
        EXPECT_EQ(about->windowTitle(), QStringLiteral("Brisma について"));
        EXPECT_EQ(about->windowModality(), Qt::WindowModal);
        EXPECT_EQ(about->minimumSize(), QSize(560, 480));
        EXPECT_EQ(about->size(), QSize(720, 620));
        EXPECT_EQ(about->tabs()->currentIndex(), 0);
        // Opening alone measures nothing.
        EXPECT_FALSE(about->diagnostics());
        const QStringList titles{QStringLiteral("概要"), QStringLiteral("透過圧縮について"), QStringLiteral("使い方"),
                                 QStringLiteral("統計"), QStringLiteral("クレジット")};
        for (int i = 0; i < titles.size(); ++i) {
            EXPECT_EQ(about->tabs()->tabText(i), titles[i]);
        }
        if (opening == 0) {
            for (int i = 0; i < about->tabs()->count(); ++i) {
                about->tabs()->setCurrentIndex(i);
                saveScreenshot(*about, QStringLiteral("tab%1").arg(i + 1));
            }
        } else {
            about->tabs()->setCurrentIndex(3);
        }
        QPointer<AboutView> guard(about);
        QTest::keyClick(about, Qt::Key_Escape);
        EXPECT_TRUE(waitUntil([&] { return guard.isNull(); }));
    }
}

// The first three pages must show no raw markup and no unfilled "%1" placeholder.
TEST(AboutViewTest, PagesShowNoMarksAndTheProductName) {
    QMainWindow window;
    Fixture fixture;
    AboutView about(fixture.environment(), &window);
    for (int tab = 0; tab < 3; ++tab) {
        about.tabs()->setCurrentIndex(tab);
        for (const QLabel* label : about.tabs()->widget(tab)->findChildren<QLabel*>()) {
            EXPECT_FALSE(label->text().contains(QStringLiteral("**"))) << label->text().toStdString();
            EXPECT_FALSE(label->text().contains(QLatin1Char('`'))) << label->text().toStdString();
            EXPECT_FALSE(label->text().contains(QStringLiteral("%1"))) << label->text().toStdString();
        }
    }
    // Searches the label's source text, tags included, which is why one of the checks below can
    // look for a <code> element.
    const auto shows = [&](int tab, const QString& text) {
        for (const QLabel* label : about.tabs()->widget(tab)->findChildren<QLabel*>()) {
            if (label->text().contains(text)) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(shows(0, QStringLiteral("Brisma でできること")));
    EXPECT_TRUE(shows(2, QStringLiteral("<code>brisma --auto-recompress</code>")));
    EXPECT_TRUE(shows(2, QStringLiteral("Ctrl+R")));
    EXPECT_TRUE(shows(1, QStringLiteral("Ctrl+R")));
    // The shortcuts must be given with Ctrl, not with the Command sign.
    EXPECT_FALSE(shows(1, QStringLiteral("⌘")));
    EXPECT_FALSE(shows(2, QStringLiteral("⌘")));
}

TEST(AboutViewTest, StatisticsBeforeAndAfterASnapshot) {
    QMainWindow window;
    Fixture fixture;
    // Taken before environment() fixes the process start, so the time measured from here is never
    // shorter than the time the uptime has run on.
    const auto built = std::chrono::system_clock::now();
    AboutView about(fixture.environment(), &window);
    AboutStatisticsTab* tab = about.statisticsTab();
    EXPECT_EQ(tab->valueOf(QStringLiteral("登録項目数")), QStringLiteral("0 件"));
    EXPECT_EQ(tab->valueOf(QStringLiteral("ログ件数")), QStringLiteral("0 件"));
    EXPECT_EQ(tab->valueOf(QStringLiteral("累計削減量")), QStringLiteral("0 B"));
    // Figures that take measuring say so until a snapshot arrives, while the other diagnostics
    // show a dash. The store figures above are there from the start.
    for (const char* label : {"アプリ占有サイズ", "データベース", "消費メモリ（RSS）"}) {
        EXPECT_EQ(tab->valueOf(QString::fromUtf8(label)), QStringLiteral("計測中…")) << label;
        EXPECT_TRUE(tab->toolTipOf(QString::fromUtf8(label)).isEmpty()) << label;
    }
    for (const char* label : {"起動回数", "動作確認", "停止情報の版", "前回起動", "プロセス稼働時間"}) {
        EXPECT_EQ(tab->valueOf(QString::fromUtf8(label)), QStringLiteral("—")) << label;
    }
    EXPECT_TRUE(tab->valueOf(QStringLiteral("Application Support")).isEmpty());
    EXPECT_EQ(*fixture.collections, 0);

    // Showing the tab starts the first collection; its result arrives through the event loop,
    // hence the wait.
    about.tabs()->setCurrentWidget(tab);
    ASSERT_TRUE(waitUntil([&] { return about.diagnostics().has_value(); }));
    EXPECT_EQ(tab->valueOf(QStringLiteral("動作確認")), QStringLiteral("合格"));
    EXPECT_EQ(tab->valueOf(QStringLiteral("起動回数")), QStringLiteral("3 回"));
    EXPECT_EQ(tab->valueOf(QStringLiteral("停止情報の版")), QStringLiteral("7"));
    // The fixture sets no previous launch, so this dash means "none" and no longer "not yet
    // known".
    EXPECT_EQ(tab->valueOf(QStringLiteral("前回起動")), QStringLiteral("—"));
    // The process started 61 s before the snapshot was taken; the tab counts
    // on from there, so a busy machine may show a few seconds more.
    const auto waited = std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now() - built).count();
    QStringList running;
    for (long long seconds = 61; seconds <= 61 + waited; ++seconds) {
        running.append(formatUptime(static_cast<double>(seconds)));
    }
    EXPECT_EQ(running.front(), QStringLiteral("1 分 1 秒"));
    EXPECT_TRUE(running.contains(tab->valueOf(QStringLiteral("プロセス稼働時間"))))
        << tab->valueOf(QStringLiteral("プロセス稼働時間")).toStdString();
    // Sizes use decimal units: 12,345,678 bytes are 12.3 MB, with the exact count in the tooltip.
    EXPECT_EQ(tab->valueOf(QStringLiteral("アプリ占有サイズ")), QStringLiteral("12.3 MB"));
    EXPECT_EQ(tab->toolTipOf(QStringLiteral("アプリ占有サイズ")), QStringLiteral("12,345,678 Bytes"));
    EXPECT_EQ(tab->valueOf(QStringLiteral("Application Support")), QStringLiteral("/home/u/.local/share/Tolvane"));
    about.resize(720, 900);
    saveScreenshot(about, QStringLiteral("statistics"));

    // Back and forth collects nothing new; "更新" does, twice when pressed twice.
    about.tabs()->setCurrentIndex(0);
    about.tabs()->setCurrentWidget(tab);
    EXPECT_EQ(*fixture.collections, 1);
    tab->refreshButton()->click();
    tab->refreshButton()->click();
    // One collection from the first visit and one for each press make 3, so a press during a
    // running collection must not be lost.
    EXPECT_TRUE(waitUntil([&] { return *fixture.collections == 3; }));
    EXPECT_EQ(tab->valueOf(QStringLiteral("Application Support")), QStringLiteral("/home/u/.local/share/Tolvane"));
}

TEST(AboutViewTest, StoreFiguresFollowTheStoreWithoutRefresh) {
    QMainWindow window;
    Fixture fixture;
    AboutView about(fixture.environment(), &window);
    AboutStatisticsTab* tab = about.statisticsTab();
    // Calling an empty std::function throws, so the test stops here if the sheet did not
    // subscribe.
    ASSERT_TRUE(fixture.store->changed);
    fixture.store->figures = {.registeredCount = 2, .logCount = 5, .totalSaved = 1'500'000};
    // Two notices arrive before any event is processed, and they must be merged into a single
    // read.
    fixture.store->changed();
    fixture.store->changed();
    EXPECT_TRUE(waitUntil([&] { return tab->valueOf(QStringLiteral("ログ件数")) == QStringLiteral("5 件"); }));
    EXPECT_EQ(tab->valueOf(QStringLiteral("登録項目数")), QStringLiteral("2 件"));
    EXPECT_EQ(tab->valueOf(QStringLiteral("累計削減量")), QStringLiteral("1.5 MB"));
    EXPECT_EQ(fixture.store->reads, 2);  // the opening and one for both notices
    // A change in the store refreshes the store figures only and does not start the costlier
    // diagnostics.
    EXPECT_EQ(*fixture.collections, 0);
}

// The same path with the real database: saving the context must reach the sheet through the
// environment's own subscription.
TEST(AboutViewTest, ASavedEntryUpdatesTheFiguresOfARealStore) {
    const testsupport::ScratchDirectory scratch;
    const auto container = models::makeModelContainer(scratch / "store.sqlite");
    QMainWindow window;
    AboutEnvironment environment = defaultAboutEnvironment(*container);
    // Left empty, as this test needs only the store figures.
    environment.collectDiagnostics = {};
    AboutView about(std::move(environment), &window);
    AboutStatisticsTab* tab = about.statisticsTab();
    EXPECT_EQ(tab->valueOf(QStringLiteral("ログ件数")), QStringLiteral("0 件"));

    models::ModelContext& context = container->mainContext();
    context.insert(std::make_shared<models::CompressionLog>(
        models::CompressionLogFields{models::makeUuid(), std::chrono::system_clock::now(), "compress", "/p", 3000, 1000,
                                     "LZFSE", 4, true, std::nullopt}));
    context.save();
    EXPECT_TRUE(waitUntil([&] { return tab->valueOf(QStringLiteral("ログ件数")) == QStringLiteral("1 件"); }));
    // 3000 bytes before and 1000 after save 2000, shown as 2 KB without a decimal part.
    EXPECT_EQ(tab->valueOf(QStringLiteral("累計削減量")), QStringLiteral("2 KB"));
}

TEST(AboutViewTest, CreditLinksOpenOnlyHttps) {
    QMainWindow window;
    Fixture fixture;
    AboutView about(fixture.environment(), &window);
    const QList<QLabel*> links = about.creditsTab()->findChildren<QLabel*>(QStringLiteral("link"));
    ASSERT_EQ(links.size(), 5);  // web site, three projects, support
    // The signal is emitted directly, so the filter is tested with addresses that none of the
    // labels contains.
    emit links.front()->linkActivated(QStringLiteral("http://brisma.example/brisma/"));
    emit links.front()->linkActivated(QStringLiteral("file:///etc/passwd"));
    emit links.front()->linkActivated(QStringLiteral("javascript:alert(1)"));
    EXPECT_TRUE(fixture.opened->isEmpty());
    // An https address goes through once and unchanged.
    emit links[1]->linkActivated(QStringLiteral("https://github.com/apple-oss-distributions/xnu"));
    ASSERT_EQ(fixture.opened->size(), 1);
    EXPECT_EQ(fixture.opened->front(), QUrl(QStringLiteral("https://github.com/apple-oss-distributions/xnu")));
}

// A closed sheet must be gone before the next press: were it only hidden, the second turn would
// find two children.
TEST(AboutViewTest, EachNoticesPressOpensOneSheetShowingTheFileAsTyped) {
    QMainWindow window;
    window.show();
    Fixture fixture;
    AboutView about(fixture.environment(), &window);
    about.open();
    about.tabs()->setCurrentWidget(about.creditsTab());
    saveScreenshot(about, QStringLiteral("tab5"));
    for (int press = 1; press <= 2; ++press) {
        about.creditsTab()->noticesButton()->click();
        const QList<NoticesSheet*> sheets = about.findChildren<NoticesSheet*>();
        ASSERT_EQ(sheets.size(), 1);
        NoticesSheet* sheet = sheets.front();
        EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
        // The text is loaded in the background, so the sheet first shows its loading line.
        ASSERT_TRUE(waitUntil([&] { return sheet->content() != QStringLiteral("読み込み中…"); }));
        // The asterisks stay, as the file is shown as plain text and not rendered.
        EXPECT_EQ(sheet->content(), QStringLiteral("# NOTICES\n**as typed**\n"));
        EXPECT_EQ(sheet->textView()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        EXPECT_TRUE(sheet->textView()->isReadOnly());
        if (press == 1) {
            saveScreenshot(*sheet, QStringLiteral("notices"));
        }
        // Escape must close only the inner sheet; the one below it stays open.
        QPointer<NoticesSheet> guard(sheet);
        QTest::keyClick(sheet, Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return guard.isNull(); }));
        EXPECT_TRUE(about.isVisible());
    }
}

TEST(AboutViewTest, NoticesCopyWorksBeforeTheLoadEnds) {
    QMainWindow window;
    // Holds the lookup back until the first copy is done, so that press surely meets the loading
    // line. The lookup has to run off this thread, or the wait would never end.
    auto release = std::make_shared<std::latch>(1);
    auto copied = std::make_shared<QStringList>();
    NoticesSheet sheet({.lookup =
                            [release] {
                                release->wait();
                                return std::optional<QByteArray>("text");
                            },
                        .copyToClipboard = [copied](const QString& text) { copied->append(text); }},
                       &window);
    sheet.copyButton()->click();
    release->count_down();
    ASSERT_TRUE(waitUntil([&] { return sheet.content() == QStringLiteral("text"); }));
    sheet.copyButton()->click();
    // Copy takes whatever the sheet shows at that moment, first the loading line and then the
    // text.
    EXPECT_EQ(*copied, (QStringList{QStringLiteral("読み込み中…"), QStringLiteral("text")}));
}

// The lookup is released just before the sheet is destroyed, so it may finish on either side of
// that. Handling the events afterwards would deliver a late result; the test passes if nothing
// crashes.
TEST(AboutViewTest, NoticesSheetClosedDuringTheLoadDropsItsResult) {
    QMainWindow window;
    auto release = std::make_shared<std::latch>(1);
    {
        NoticesSheet sheet({.lookup =
                                [release] {
                                    release->wait();
                                    return std::optional<QByteArray>("late");
                                },
                            .copyToClipboard = {}},
                           &window);
        release->count_down();
    }
    QCoreApplication::processEvents();
    SUCCEED();
}

// The rows, along the scroll bar's middle, drawn clearly darker than the
// sheet's background: the thumb, as the eye finds it.
struct Thumb {
    // Rows counted from the top of the bar; -1 means that no dark row was found.
    int first = -1;
    int last = -1;
    int darkRows = 0;
};

// Looks at a single column, the middle one. With a background lightness of 240, only rows below
// 216 count as dark, so slight shading of the track is ignored.
Thumb thumbOf(QScrollBar& bar, const QColor& background) {
    // Grabbed through the window, as the track shows what lies under it.
    QWidget* window = bar.window();
    const QImage image = window->grab(QRect(bar.mapTo(window, QPoint(0, 0)), bar.size())).toImage();
    Thumb thumb;
    for (int y = 0; y < image.height(); ++y) {
        if (image.pixelColor(image.width() / 2, y).lightness() < background.lightness() - 24) {
            // Keeps the first hit, while last moves on with each one. Gaps between them show up as
            // darkRows smaller than the span.
            thumb.first = thumb.first < 0 ? y : thumb.first;
            thumb.last = y;
            ++thumb.darkRows;
        }
    }
    return thumb;
}

TEST(AboutViewTest, APagesThumbIsDrawnWhereThePageIsAndFollowsTheDrag) {
    QMainWindow window;
    window.show();
    Fixture fixture;
    AboutView about(fixture.environment(), &window);
    about.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    auto* page = qobject_cast<QScrollArea*>(about.tabs()->widget(0));
    ASSERT_NE(page, nullptr);
    QScrollBar& bar = *page->verticalScrollBar();
    // With nothing to scroll there would be no thumb to find or drag.
    ASSERT_GT(bar.maximum(), 0) << "the overview must be longer than the sheet";
    const QColor background = about.palette().color(QPalette::Window);

    // At the top of the page: one solid thumb at the top, clear track below.
    EXPECT_EQ(bar.value(), 0);
    const Thumb top = thumbOf(bar, background);
    ASSERT_GE(top.first, 0) << "no thumb darker than the sheet";
    // The thumb has to begin in the top tenth and end before the bottom tenth, which leaves
    // visible track below it.
    EXPECT_LT(top.first, bar.height() / 10);
    EXPECT_LT(top.last, bar.height() * 9 / 10);
    // More than 80 % of the rows in the span must be dark: a thumb 100 rows long needs at least
    // 81, where a mere outline would have only its edges.
    EXPECT_GT(top.darkRows, (top.last - top.first + 1) * 8 / 10) << "the thumb is an outline, not a thumb";

    // Dragging the thumb down scrolls the page down and takes the thumb along.
    const QPoint grip(bar.width() / 2, (top.first + top.last) / 2);
    QTest::mousePress(&bar, Qt::LeftButton, {}, grip);
    QTest::mouseMove(&bar, grip + QPoint(0, 80));
    QTest::mouseRelease(&bar, Qt::LeftButton, {}, grip + QPoint(0, 80));
    EXPECT_GT(bar.value(), 0);
    // The page itself must have moved by the bar's value, not just the bar.
    EXPECT_EQ(page->widget()->y(), -bar.value());
    const Thumb dragged = thumbOf(bar, background);
    EXPECT_GT(dragged.first, top.first);
    EXPECT_GT(dragged.last, top.last);
    saveScreenshot(about, QStringLiteral("overview-scrolled"));

    // At the end of the range the picture is mirrored: clear track above, and the thumb reaching
    // into the bottom tenth.
    bar.setValue(bar.maximum());
    const Thumb bottom = thumbOf(bar, background);
    EXPECT_GT(bottom.first, bar.height() / 10);
    EXPECT_GE(bottom.last, bar.height() * 9 / 10);
}

// With no browser on the desktop, a link of the sheet says so in an alert
// over the sheet, drawn (not a blank window) and closed with Return.
TEST(AboutViewTest, ALinkNoBrowserOpensShowsAPaintedAlertOverTheSheet) {
    QMainWindow window;
    window.show();
    Fixture fixture;
    AboutEnvironment environment = fixture.environment();
    // The offscreen desktop has no browser, like a desktop without one.
    environment.openUrl = [](const QUrl& url) { openWebLink(url); };
    auto* about = new AboutView(std::move(environment), &window);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(about));
    about->tabs()->setCurrentIndex(4);
    // Found by its visible text, since all links on the tab share one object name.
    QLabel* site = nullptr;
    for (QLabel* label : about->tabs()->widget(4)->findChildren<QLabel*>(QStringLiteral("link"))) {
        if (label->text().contains(QStringLiteral("Web サイト")))
            site = label;
    }
    ASSERT_NE(site, nullptr);
    // The link's own spot, clicked as the user does.
    const QPoint spot(site->fontMetrics().horizontalAdvance(QStringLiteral("Web")) / 2, site->height() / 2);
    QTest::mouseClick(site, Qt::LeftButton, {}, spot);

    // The sheet does not hand the alert out, so it is looked for among the application's visible
    // top-level windows.
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible())
                    alert = box;
            }
            return alert != nullptr;
        },
        5000));
    // The parent must be the sheet and not the main window, so that the alert appears over the
    // sheet.
    EXPECT_EQ(alert->parentWidget(), about);
    EXPECT_EQ(alert->text(), webLinkFailureLine(QUrl(QString::fromStdString(gate::productPageURL()))));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(alert));
    const QImage picture = alert->grab().toImage();
    const QColor background = alert->palette().color(QPalette::Window);
    // An unpainted window would be one flat wrong colour. In a picture of 60,000 pixels, more than
    // 30,000 must have the exact background colour and fewer than 3,000 may be near black, which
    // leaves room for the text.
    int backgroundPixels = 0;
    int blackPixels = 0;
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            backgroundPixels += pixel == background ? 1 : 0;
            blackPixels += pixel.lightness() < 16 ? 1 : 0;
        }
    }
    const int pixels = picture.width() * picture.height();
    EXPECT_GT(backgroundPixels, pixels / 2) << "the alert's background is not drawn";
    EXPECT_LT(blackPixels, pixels / 20);
    alert->grab().save(QStringLiteral(TOLVANE_BINARY_DIR "/screenshots/AboutView/link-without-browser-alert.png"));
    saveScreenshot(*about, QStringLiteral("credits-behind-the-alert"));

    QPointer<QMessageBox> open(alert);
    QTest::keyClick(alert, Qt::Key_Return);
    // Being deleted and being hidden both count as closed; the QPointer is tested first, so a
    // deleted alert is not touched.
    EXPECT_TRUE(QTest::qWaitFor([&] { return open.isNull() || !open->isVisible(); }, 5000));
    about->close();
}

}  // namespace
}  // namespace tolvane::views
