// The main window's alerts over a real operation controller.

#include "operations/RunFixture.h"
#include "views/main/BottomActionBar.h"
#include "views/main/WindowAlerts.h"
#include "views/main/WindowAlertTexts.h"
#include "views/main/WindowWidgets.h"
#include "views/support/Screenshot.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace tolvane::views {
namespace {

using Kind = operations::ActiveOperation::Kind;
using Decision = gate::CompressionGateDecision;
using operations::testing::fileRow;

// Lets closed alerts really disappear. Deferred deletions are sent explicitly because
// processEvents alone may leave them queued, and several rounds cover events that handlers post in
// turn.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Reads the label the user sees, found by the object name Qt gives it inside the box. A box
// without that label yields a null string, which compares equal to an empty one.
QString message(QMessageBox* box) {
    auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    return label != nullptr ? label->text() : QString();
}

// Finds a button by its exact caption, or returns null. Callers click the result directly, so the
// text passed in must match the caption character for character.
QAbstractButton* button(QMessageBox* box, const QString& text) {
    for (QAbstractButton* candidate : box->buttons()) {
        if (candidate->text() == text) {
            return candidate;
        }
    }
    return nullptr;
}

class WindowAlertsTest : public operations::testing::RunFixture {
protected:
    // Three files of 500,000,000 bytes each.
    static std::vector<scanning::DisplayRow> largeRows() {
        return {fileRow("/f/1", 500'000'000), fileRow("/f/2", 500'000'000), fileRow("/f/3", 500'000'000)};
    }

    // As a fixture member, the parent window outlives the WindowAlerts that each test creates as a
    // local.
    QWidget window;
    // The lambdas given to WindowAlerts read this at each call, so assigning a new value changes
    // the next answer. It is separate from gateClosed, and tests that close the gate set both.
    Decision decision{Decision::Allowed{}};
};

TEST_F(WindowAlertsTest, LargeOperationAsksAndStartsOnlyOnContinue) {
    WindowAlerts alerts(&controller(), &window, [this] { return decision; });
    window.show();

    struct Case {
        const char* name;
        Kind kind;
        std::function<void(QMessageBox*)> answer;
        bool starts;
    };
    // The two refusals come first because the last case starts a run, after which
    // operationProgress is no longer null.
    const Case cases[] = {
        {"キャンセル", Kind::decompress, [](QMessageBox* box) { button(box, QStringLiteral("キャンセル"))->click(); },
         false},
        {"Escape", Kind::compress, [](QMessageBox* box) { QTest::keyClick(box, Qt::Key_Escape); }, false},
        {"続行", Kind::decompress, [](QMessageBox* box) { button(box, QStringLiteral("続行"))->click(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        controller().requestOperation(c.kind, largeRows());
        // The alert must exist as soon as the request returns, since no events are processed in
        // between.
        QMessageBox* box = alerts.largeOperationAlert();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->text(), QStringLiteral("大きいファイルの処理"));
        EXPECT_EQ(message(box), largeOperationText(c.kind, 3, 1'500'000'000));
        // Sizes use decimal units: 3 x 500,000,000 = 1,500,000,000 bytes, shown as 1.5 GB.
        EXPECT_TRUE(message(box).startsWith(QStringLiteral("3 件、合計 1.5 GB ")));
        testsupport::saveScreenshot(
            box, QStringLiteral("WindowAlerts"),
            c.kind == Kind::compress ? QStringLiteral("large-compress") : QStringLiteral("large-decompress"));
        c.answer(box);
        settle();
        EXPECT_EQ(alerts.largeOperationAlert(), nullptr);
        EXPECT_FALSE(controller().pendingLargeOp());
        // A refused request must leave no progress object, while an accepted one has it by the
        // time events settle.
        EXPECT_EQ(controller().operationProgress() != nullptr, c.starts);
    }
    // The accepted case left a run going, so it is waited for before the alerts and the fixture
    // are torn down.
    ASSERT_TRUE(waitForRuns());
}

TEST_F(WindowAlertsTest, AGateThatClosesWhileTheAlertWaitsStopsTheRun) {
    WindowAlerts alerts(&controller(), &window, [this] { return decision; });
    window.show();
    controller().requestOperation(Kind::compress, largeRows());
    QMessageBox* box = alerts.largeOperationAlert();
    ASSERT_NE(box, nullptr);

    // Both values change while the question is already open, and gateChanged is not called. The
    // refusal must therefore come from a gate check made when the user continues, not from the one
    // made at the request.
    gateClosed = true;  // the daily refresh brought a stop
    decision = Decision{Decision::Stopped{}};
    button(box, QStringLiteral("続行"))->click();
    settle();
    EXPECT_FALSE(controller().operationProgress());
    QMessageBox* blocked = alerts.blockedAlert();
    ASSERT_NE(blocked, nullptr);
    EXPECT_EQ(message(blocked), compressionBlockedMessage(decision));
}

TEST_F(WindowAlertsTest, BlockedAlertFollowsTheDecisionWhileOpen) {
    decision = Decision{Decision::SelfCheckRequired{}};
    gateClosed = true;
    WindowAlerts alerts(&controller(), &window, [this] { return decision; });
    window.show();
    // A single file of 9000 bytes meets the closed gate directly, so the blocked alert appears
    // without the large-operation question.
    controller().requestOperation(Kind::compress, {fileRow("/f/a", 9000)});
    QMessageBox* box = alerts.blockedAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("いまは新しい圧縮ができません"));
    EXPECT_EQ(message(box), compressionBlockedMessage(decision));
    testsupport::saveScreenshot(box, QStringLiteral("WindowAlerts"), QStringLiteral("blocked-self-check-required"));

    // Changing the decision does not touch the open box by itself; gateChanged makes it read the
    // decision again.
    decision = Decision{Decision::SelfCheckFailed{}};
    alerts.gateChanged();
    EXPECT_EQ(message(box), compressionBlockedMessage(decision));
    decision = Decision{Decision::Allowed{}};
    alerts.gateChanged();
    // An allowed decision has no message, so the text empties, but the box stays open until the
    // user closes it.
    EXPECT_EQ(message(box), QString());

    QTest::keyClick(box, Qt::Key_Escape);  // "閉じる"
    settle();
    EXPECT_EQ(alerts.blockedAlert(), nullptr);
    // Closing the box must also clear the controller's request to show it.
    EXPECT_FALSE(controller().showCompressionBlockedAlert());
}

TEST_F(WindowAlertsTest, ErrorsArePlainAndJoinTheOpenAlert) {
    WindowAlerts alerts(&controller(), &window, [this] { return decision; });
    window.show();
    alerts.showError(QStringLiteral("<b>x</b>"));
    QMessageBox* box = alerts.errorAlert();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("エラー"));
    EXPECT_EQ(message(box), QStringLiteral("<b>x</b>"));
    // With QLabel's default AutoText, the tags would be taken as markup and vanish from the
    // message.
    EXPECT_EQ(box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))->textFormat(), Qt::PlainText);
    // Repeating a message already shown adds nothing, while a different one is appended to the
    // same box.
    alerts.showError(QStringLiteral("<b>x</b>"));
    alerts.showError(QStringLiteral("second"));
    EXPECT_EQ(alerts.errorAlert(), box);
    // The literal holds backslash-n pairs that replace() turns into line breaks, so the expected
    // text is the first message once, a blank line, then "second".
    EXPECT_EQ(message(box),
              QStringLiteral("<b>x</b>\\n\\nsecond").replace(QStringLiteral("\\n"), QStringLiteral("\n")));
    testsupport::saveScreenshot(box, QStringLiteral("WindowAlerts"), QStringLiteral("error-appended"));
    QTest::keyClick(box, Qt::Key_Return);  // "OK"
    settle();
    EXPECT_EQ(alerts.errorAlert(), nullptr);
    EXPECT_TRUE(controller().errorMessage().isEmpty());
}

TEST(BottomActionBarWidget, TheHintStandsBesideItsSymbolAndIsCutAtItsEndWhenNarrow) {
    // The two wider sizes must fit the whole hint, and 560 is narrow enough to force a cut.
    for (const int width : {1400, 960, 560}) {
        SCOPED_TRACE(width);
        BottomActionBar bar;
        bar.resize(width, 44);
        bar.setValues({});
        bar.show();
        // Layout has to run after show() before positions and the shortened text can be read.
        QApplication::processEvents();
        QLabel* hint = bar.hintLabel();
        QLabel* symbol = nullptr;
        // The symbol is recognised as the sibling label that carries a pixmap, since the hint
        // itself has only text.
        for (QLabel* label : hint->parentWidget()->findChildren<QLabel*>()) {
            if (!label->pixmap().isNull())
                symbol = label;
        }
        // QRect::right() is the last pixel inside the rectangle, so the gap needs one more
        // subtracted. A symbol covering 10 to 25 with the hint at 32 gives 32 - 25 - 1 = 6.
        ASSERT_NE(symbol, nullptr);
        // The symbol, then the text 6 px after it, starting at its left edge.
        EXPECT_EQ(hint->x() - symbol->geometry().right() - 1, 6);
        EXPECT_TRUE(hint->alignment() & Qt::AlignLeft);
        const QString full = QString::fromUtf8(selectionHintText);
        if (width >= 960) {
            EXPECT_EQ(hint->text(), full);
        } else {
            EXPECT_TRUE(hint->text().endsWith(QChar(0x2026)));
            // The ellipsis must be part of text that fits, not text that the label's edge clips.
            EXPECT_LE(hint->fontMetrics().horizontalAdvance(hint->text()), hint->width());
        }
        testsupport::saveScreenshotAsShown(&bar, QStringLiteral("BottomActionBar"),
                                           QStringLiteral("hint-at-%1").arg(width));
    }
}

TEST(BottomActionBarWidget, ShowsItsValues) {
    struct Case {
        const char* state;
        BottomActionBarValues values;
    };
    // The values are filled by position, so reordering the fields of BottomActionBarValues changes
    // what these cases mean.
    const Case cases[] = {
        {"no-selection", {0, 0, 0, 0, 0, 0, false, std::nullopt}},
        {"only-compressed", {2, 0, 2, 0, 1'500'000, 2, false, std::nullopt}},
        {"folder-being-scanned", {1, 0, 0, 0, 0, 0, true, std::nullopt}},
        {"oversized", {3, 2, 0, 1, 25'000'000'000, 120, false, std::nullopt}},
        {"three-folders-waiting", {1, 0, 0, 0, 0, 0, true, QStringList{"写真", "書類", "音楽"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        BottomActionBar bar;
        bar.resize(1000, 44);
        bar.setValues(c.values);
        bar.show();
        // Expectations come from the same function that derives the look from the values. This
        // loop therefore checks that the widgets follow that look, not that the look itself is
        // right.
        const BottomActionBarLook look = bottomActionBarLook(c.values);
        // isVisibleTo asks whether the child would show along with the bar, so the result does not
        // depend on the bar being on screen. The hint and the compress button exclude each other.
        EXPECT_EQ(bar.hintLabel()->isVisibleTo(&bar), look.showsHint);
        EXPECT_EQ(bar.compressButton()->isVisibleTo(&bar), !look.showsHint);
        EXPECT_EQ(bar.compressButton()->text(), look.compressTitle);
        EXPECT_EQ(bar.compressButton()->isEnabled(), look.compressEnabled);
        EXPECT_EQ(bar.decompressButton()->isEnabled(), look.decompressEnabled);
        EXPECT_EQ(bar.oversizedLabel()->isVisibleTo(&bar), look.oversized.has_value());
        EXPECT_EQ(bar.deferredLabel()->isVisibleTo(&bar), look.deferredNote.has_value());
        EXPECT_EQ(bar.reductionLabel()->text(), look.reduction);
        testsupport::saveScreenshot(&bar, QStringLiteral("BottomActionBar"), QString::fromUtf8(c.state));
    }
    BottomActionBar bar;
    // click() does nothing on a disabled button, so these values must leave the three buttons
    // enabled. The bar need not be shown for clicks to work.
    bar.setValues({1, 1, 1, 0, 0, 0, false, QStringList{"a"}});
    int compress = 0, decompress = 0, cancel = 0;
    QObject::connect(&bar, &BottomActionBar::compressRequested, [&] { ++compress; });
    QObject::connect(&bar, &BottomActionBar::decompressRequested, [&] { ++decompress; });
    QObject::connect(&bar, &BottomActionBar::cancelDeferredRequested, [&] { ++cancel; });
    bar.compressButton()->click();
    bar.decompressButton()->click();
    bar.cancelDeferredButton()->click();
    EXPECT_EQ(compress + decompress + cancel, 3);
}

}  // namespace
}  // namespace tolvane::views
