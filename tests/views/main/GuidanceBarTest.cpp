// The guidance bar's widgets: what each state shows, the elapsed time, the
// detail toggle and the two alerts of "すべて圧縮".

#include "views/main/GuidanceBar.h"
#include "views/main/WindowWidgets.h"
#include "views/support/Screenshot.h"

#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tolvane::views {
namespace {

using State = GuidanceState;
using namespace std::chrono_literals;

// Flushes pending work before the widgets are checked. Qt's processEvents() does not deliver
// deferred deletions, so they are sent explicitly first. The rounds repeat because handling one
// event can post another, for example a closing alert that schedules its own deletion.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Built out of line: g++ 12 sees uninitialised optionals in the inlined
// variant copies of a temporary here.
[[gnu::noinline]] Guidance guidanceOf(decltype(State::value) value) {
    Guidance guidance;
    guidance.state.value = std::move(value);
    return guidance;
}

// Both callbacks capture `this`, so a harness must stay in place and outlive the bar that got its
// options. The tests declare it before the bar for that reason. The clock starts 100000 s after
// the epoch, which leaves room to subtract a scan's running time, and a test moves it by changing
// `now`.
struct Harness {
    std::vector<QUrl> opened;
    std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point{} + 100000s;
    GuidanceBar::Options options() {
        return {"https://example.com/product", [this](const QUrl& url) { opened.push_back(url); },
                [this] { return now; }};
    }
};

// The folder name contains markup on purpose, so a label that interpreted rich text would change
// what is shown. Folder 2 of 3 makes the folder suffix appear, and 40 of 120 gives the progress
// circle distinct values to check.
GuidanceScanProgress scan(std::chrono::system_clock::time_point startedAt) {
    GuidanceScanProgress p;
    p.folderName = "<b>写真</b>";
    p.folderIndex = 2;
    p.folderTotal = 3;
    p.phase = GuidanceScanProgress::Inspecting{40, 120};
    p.startedAt = startedAt;
    return p;
}

TEST(GuidanceBar, ShowsEveryStateAndTicksOnlyWhileScanning) {
    Harness h;
    GuidanceBar bar(h.options());
    bar.resize(900, 60);
    bar.show();
    // The entry carries a message but no page, so the click further down has to fall back to the
    // product page from the options.
    gate::StopEntry stop;
    stop.message = {{"ja", "<b>x</b> この版では\n問題があります"}};
    struct Case {
        const char* state;
        Guidance guidance;
    };
    // The order matters: the checks after the loop pick cases[0] (stopped) and cases[5] (scanning)
    // by index, so a row inserted before them needs those indices changed.
    const Case cases[] = {
        {"stopped", guidanceOf(State::Stopped{stop})},
        {"self-check-running", guidanceOf(State::SelfCheckRunning{})},
        {"self-check-failed", guidanceOf(State::SelfCheckFailed{
                                  {gate::SelfCheckSample::inline8KiB, gate::SelfCheckStep::compress, "boom"}})},
        {"self-check-incomplete", guidanceOf(State::SelfCheckIncomplete{std::nullopt})},
        {"no-registrations", guidanceOf(State::NoRegistrations{})},
        {"scanning", guidanceOf(State::Scanning{scan(h.now - 3725s), std::nullopt})},
        {"uncompressed", guidanceOf(State::Uncompressed{12, 3'400'000'000})},
        {"all-compressed", guidanceOf(State::AllCompressed{25'000'000'000})},
    };
    // One bar goes through all states in turn, so anything left over from the previous state would
    // show up as a failure in the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        bar.setGuidance(c.guidance);
        settle();
        const GuidanceLook& look = bar.look();
        // Each indicator widget is tied to one value of the look, so at most one of the three is
        // visible. isVisibleTo(&bar) asks about visibility relative to the bar and does not depend
        // on the window itself being on screen.
        EXPECT_EQ(bar.busyIndicator()->isVisibleTo(&bar), look.indicator == GuidanceIndicator::indeterminate);
        EXPECT_EQ(bar.progressCircle()->isVisibleTo(&bar), look.indicator == GuidanceIndicator::determinate);
        EXPECT_EQ(bar.symbolLabel()->isVisibleTo(&bar), look.indicator == GuidanceIndicator::symbol);
        EXPECT_EQ(bar.titleLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(bar.buttons().size(), static_cast<qsizetype>(look.buttons.size()));
        // Compared as std::string because `state` is a C string and == would compare pointers. As
        // "uncompressed" follows "scanning" on the same bar, this also shows that the timer stops
        // when the scan state is left.
        EXPECT_EQ(bar.isElapsedTimerActive(), std::string(c.state) == "scanning");
        testsupport::saveScreenshot(&bar, QStringLiteral("GuidanceBar"), QString::fromUtf8(c.state));
    }
    // A stop message that looks like markup is shown as it is written.
    bar.setGuidance(cases[0].guidance);
    // The full text is read because the label may display a shortened form in a narrow bar. The
    // cast is unchecked and relies on the title widget really being a MiddleElidedLabel.
    EXPECT_EQ(static_cast<MiddleElidedLabel*>(bar.titleLabel())->fullText(),
              QStringLiteral("<b>x</b> この版では\n問題があります"));
    bar.buttons().front()->click();
    ASSERT_EQ(h.opened.size(), 1u);
    EXPECT_EQ(h.opened[0], QUrl(QStringLiteral("https://example.com/product")));

    // The elapsed time follows the clock while scanning.
    bar.setGuidance(cases[5].guidance);
    // The scan started 3725 s before the harness clock: 62 × 60 + 5, so 62 minutes and 5 seconds.
    // Minutes are not carried over into hours.
    EXPECT_EQ(bar.elapsedLabel()->text(), QStringLiteral("経過 62 分 5 秒"));
    EXPECT_EQ(bar.progressCircle()->done(), 40);
    EXPECT_EQ(bar.progressCircle()->total(), 120);
    EXPECT_TRUE(bar.look().detail->contains(QStringLiteral("（フォルダ 2/3）")));
    // The clock is moved first and tick() is called by hand, so the test gets 3726 s without
    // waiting for the real timer.
    h.now += 1s;
    bar.tick();
    EXPECT_EQ(bar.elapsedLabel()->text(), QStringLiteral("経過 62 分 6 秒"));
}

TEST(GuidanceBar, TheDetailOfAFailedCheckTogglesAndStaysOpen) {
    Harness h;
    GuidanceBar bar(h.options());
    bar.show();
    const Guidance failed =
        guidanceOf(State::SelfCheckFailed{{gate::SelfCheckSample::streaming, gate::SelfCheckStep::decompress, "x"}});
    bar.setGuidance(failed);
    EXPECT_FALSE(bar.technicalLabel()->isVisibleTo(&bar));
    // For a failed check the first button toggles the detail and the last one runs the check
    // again. The clicks in this test depend on that order.
    bar.buttons().front()->click();
    settle();
    EXPECT_TRUE(bar.showsDetail());
    EXPECT_TRUE(bar.technicalLabel()->isVisibleTo(&bar));
    EXPECT_EQ(bar.technicalLabel()->text(), QStringLiteral("sample=streaming step=decompress x"));
    EXPECT_EQ(bar.buttons().front()->text(), QStringLiteral("詳細を隠す"));
    testsupport::saveScreenshot(&bar, QStringLiteral("GuidanceBar"), QStringLiteral("self-check-failed-detail"));
    // Another state and back: the detail is still open.
    const Guidance running = guidanceOf(State::SelfCheckRunning{});
    // The open detail has to survive a state that has no detail of its own, so the bar must keep
    // the flag apart from the current guidance.
    bar.setGuidance(running);
    bar.setGuidance(failed);
    EXPECT_TRUE(bar.technicalLabel()->isVisibleTo(&bar));
    int runs = 0;
    QObject::connect(&bar, &GuidanceBar::runSelfCheckRequested, [&] { ++runs; });
    bar.buttons().back()->click();
    EXPECT_EQ(runs, 1);
}

TEST(GuidanceBar, CompressAllConfirmsOrExplains) {
    Harness h;
    QWidget window;
    // The window is the bar's parent and deletes it, so the bar is not deleted here.
    auto* bar = new GuidanceBar(h.options(), &window);
    window.show();
    int confirmed = 0;
    QObject::connect(bar, &GuidanceBar::compressAllConfirmed, [&] { ++confirmed; });

    // In state `uncompressed` the menu and the button both ask first.
    bar->setGuidance(guidanceOf(State::Uncompressed{12, 3'400'000'000}));
    // Asking only opens the message box; the signal comes after the user accepts. The size uses
    // decimal units: 3,400,000,000 bytes read as 3.4 GB.
    bar->requestCompressAll();
    QMessageBox* confirmation = bar->confirmation();
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->text(), QStringLiteral("12 件（合計 3.4 GB）を圧縮しますか？"));
    testsupport::saveScreenshot(confirmation, QStringLiteral("GuidanceBar"),
                                QStringLiteral("compress-all-confirmation"));
    QTest::keyClick(confirmation, Qt::Key_Escape);
    settle();
    EXPECT_EQ(confirmed, 0);
    // After a cancelled question the button has to open a fresh one. Return accepts it, and the
    // count goes from 0 to 1.
    bar->buttons().front()->click();
    ASSERT_NE(bar->confirmation(), nullptr);
    QTest::keyClick(bar->confirmation(), Qt::Key_Return);
    settle();
    EXPECT_EQ(confirmed, 1);

    // While scanning the menu explains instead.
    bar->setGuidance(guidanceOf(State::Scanning{scan(h.now), std::nullopt}));
    bar->requestCompressAll();
    // The accepted question must be gone by now, and a scan must not open another one.
    EXPECT_EQ(bar->confirmation(), nullptr);
    QMessageBox* unavailable = bar->unavailableAlert();
    ASSERT_NE(unavailable, nullptr);
    EXPECT_EQ(unavailable->text(), QStringLiteral("いまは「すべて圧縮」を使えません"));
    EXPECT_EQ(unavailable->informativeText(), QStringLiteral("登録した場所の確認が終わると使えます。"));
    testsupport::saveScreenshot(unavailable, QStringLiteral("GuidanceBar"), QStringLiteral("compress-all-unavailable"));
    QTest::keyClick(unavailable, Qt::Key_Escape);
    settle();
    // Once dismissed and deleted, the alert must no longer be reachable through the bar. The count
    // stays at 1 because the explanation never confirms anything.
    EXPECT_EQ(bar->unavailableAlert(), nullptr);
    EXPECT_EQ(confirmed, 1);
}

}  // namespace
}  // namespace tolvane::views
