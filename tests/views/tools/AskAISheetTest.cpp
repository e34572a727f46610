// The ask-the-model sheet driven offscreen with a fake model.

#include "views/tools/AskAISheet.h"

#include "views/tools/FakeLanguageModel.h"

#include "views/shared/SharedLabels.h"
#include "views/support/Screenshot.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tolvane::views {
namespace {

// Waits by running the event loop in 5 ms slices, so signals and queued events from the model's
// worker get delivered between checks. The condition is evaluated once more after the loop, so one
// that turns true during the last slice before the 5 second limit still counts.
template <typename Predicate>
bool waitFor(Predicate done) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 5000) {
        QTest::qWait(5);
    }
    return done();
}

// Each test scripts the shared model, then builds a sheet over the shown parent. Sheets made on
// the stack are destroyed before the fixture's parent, so the parent never deletes them itself.
class AskAISheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        parent.resize(800, 640);
        parent.show();
    }
    std::shared_ptr<FakeLanguageModel> model = std::make_shared<FakeLanguageModel>();
    QWidget parent;
};

TEST_F(AskAISheetTest, AnUnavailableModelSaysWhyAndIsNeverAsked) {
    model->reason = LanguageModelUnavailableReason::appleIntelligenceNotEnabled;
    AskAISheet sheet(&parent, "/Users/ann/Library/<b>odd</b>.bin", model);
    sheet.open();
    EXPECT_EQ(sheet.windowTitle(), QStringLiteral("Apple Intelligence に聞く"));
    EXPECT_EQ(sheet.problemTitle()->text(), QStringLiteral("Apple Intelligence が利用できません"));
    EXPECT_EQ(sheet.problemText()->text(), QStringLiteral("システム設定で Apple Intelligence を有効にしてください。"));
    // Qt's automatic format would render text that looks like markup; plain text shows the
    // characters as they are.
    EXPECT_EQ(sheet.problemText()->textFormat(), Qt::PlainText);
    EXPECT_FALSE(sheet.cancelButton()->isVisible());
    EXPECT_FALSE(sheet.askAgainButton()->isVisible());
    EXPECT_EQ(model->asks, 0);
    testsupport::saveScreenshot(&sheet, QStringLiteral("AskAISheet"), QStringLiteral("unavailable"));
}

TEST_F(AskAISheetTest, StreamsCancelsAndAsksAgain) {
    model->snapshots = {"おそらく **Xcode** の", "おそらく **Xcode** の中間生成物です。"};
    // The model sends the first snapshot and then blocks before the second, which gives the test a
    // stable moment to look at a half-finished answer. Each snapshot holds the whole answer so
    // far, so the label has to replace its text and not append to it.
    model->holdAfter = 1;
    AskAISheet sheet(&parent, "/tmp/Build/Intermediates.noindex/x.o", model);
    sheet.open();
    EXPECT_TRUE(sheet.waitingIndicator()->isVisible());
    EXPECT_TRUE(sheet.cancelButton()->isVisible());
    ASSERT_TRUE(waitFor([&] { return sheet.answerLabel()->text() == QStringLiteral("おそらく **Xcode** の"); }));
    EXPECT_FALSE(sheet.waitingIndicator()->isVisible());
    testsupport::saveScreenshot(&sheet, QStringLiteral("AskAISheet"), QStringLiteral("streaming"));

    QTest::mouseClick(sheet.cancelButton(), Qt::LeftButton);
    // The hold is lifted only after the cancel, so a sheet that kept listening would now receive
    // the second snapshot.
    model->released = true;
    // There is no event to wait for when nothing should happen, so a fixed pause gives a late
    // snapshot time to show up.
    QTest::qWait(150);
    EXPECT_EQ(sheet.answerLabel()->text(), QStringLiteral("おそらく **Xcode** の"));
    EXPECT_TRUE(sheet.askAgainButton()->isVisible());
    EXPECT_FALSE(sheet.cancelButton()->isVisible());

    // The released flag is still set, so this second run passes the hold and goes straight to the
    // end.
    QTest::mouseClick(sheet.askAgainButton(), Qt::LeftButton);
    EXPECT_TRUE(sheet.waitingIndicator()->isVisible());
    ASSERT_TRUE(waitFor([&] { return sheet.model().phase() == AskAIModel::Phase::done; }));
    EXPECT_EQ(sheet.answerLabel()->text(), QStringLiteral("おそらく **Xcode** の中間生成物です。"));
    EXPECT_EQ(model->asks, 2);
    testsupport::saveScreenshot(&sheet, QStringLiteral("AskAISheet"), QStringLiteral("done"));
}

TEST_F(AskAISheetTest, AFailureShowsItsDescription) {
    // One snapshot arrives before the throw, so the test also shows that a partial answer is
    // hidden once the run has failed.
    model->snapshots = {"part"};
    model->then = FakeLanguageModel::Then::fail;
    AskAISheet sheet(&parent, "/tmp/a", model);
    sheet.open();
    ASSERT_TRUE(waitFor([&] { return sheet.model().phase() == AskAIModel::Phase::failed; }));
    EXPECT_EQ(sheet.problemTitle()->text(), QStringLiteral("回答取得に失敗"));
    EXPECT_EQ(sheet.problemText()->text(), QStringLiteral("GenerationError.exceededContextWindowSize"));
    EXPECT_FALSE(sheet.answerLabel()->isVisible());
    testsupport::saveScreenshot(&sheet, QStringLiteral("AskAISheet"), QStringLiteral("failed"));
}

TEST_F(AskAISheetTest, ClosingWhileStreamingStopsTheModel) {
    // With no snapshots the model goes directly into its stall and can leave it only through the
    // stop token.
    model->then = FakeLanguageModel::Then::stall;
    QPointer<QDialog> sheet = presentAskAI(&parent, AIAskTarget{QUuid::createUuid(), "/tmp/a"}, model);
    ASSERT_TRUE(isLanguageModelSheetAvailable());
    ASSERT_TRUE(qobject_cast<AskAISheet*>(sheet.data()));
    // Escape is sent only once the worker is inside the call, otherwise the sheet could close
    // before there was anything to stop.
    ASSERT_TRUE(waitFor([&] { return model->asks == 1; }));
    QTest::keyClick(sheet, Qt::Key_Escape);
    ASSERT_TRUE(waitFor([&] { return sheet.isNull(); }));  // deleted when closed
    QTest::qWait(50);                                      // the stopped worker returns
}

}  // namespace
}  // namespace tolvane::views
