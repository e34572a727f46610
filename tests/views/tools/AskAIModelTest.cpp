// The ask sheet's state with a fake model: prompts, reasons, streaming,
// cancelling, failing and asking again.

#include "views/tools/AskAIModel.h"

#include "views/support/EventWait.h"
#include "views/tools/FakeLanguageModel.h"

#include "support/ScratchDirectory.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/time.h>

#include <fstream>

namespace tolvane::views {
namespace {

using Phase = AskAIModel::Phase;

// Fixes the limit at 5 seconds and pauses 2 ms between rounds, which leaves processor time to the
// thread that produces the answer.
template <typename Predicate>
bool waitFor(Predicate done) {
    return testing::waitFor(done, 5000, 2);
}

// The closing part of every prompt, the same whether or not the file's attributes could be read.
const QString questions = QStringLiteral(
    "\n\n以下の観点で簡潔に答えてください:\n"
    "1. このファイルは一般的に何のために存在しますか？（フォルダ位置のヒントもあれば）\n"
    "2. 削除しても安全ですか？それとも何かが壊れますか？\n"
    "3. macOS の透過圧縮（decmpfs / LZFSE）で容量を節約できそうですか？");

TEST(AskAIModelTest, PromptNamesTheFileAndWhatItsAttributesSay) {
    testsupport::ScratchDirectory scratch;
    const auto file = scratch / "Report.Final.TXT";
    // 1500 bytes appear as 2 KB in the prompt, rounded to a whole number.
    std::ofstream(file) << std::string(1500, 'x');
    // The second entry is the modification time, the one the prompt shows. The expected date is
    // built from the same seconds in local time, so the test does not depend on the time zone.
    const timeval times[2] = {{1'700'000'000, 0}, {1'700'000'000, 0}};
    ASSERT_EQ(::utimes(file.c_str(), times), 0);
    const auto fake = std::make_shared<FakeLanguageModel>();
    const QString folder = QString::fromStdString(scratch.path().native());

    // Only the last suffix counts as the extension, and it keeps its case: Report.Final.TXT gives
    // .TXT.
    EXPECT_EQ(AskAIModel(file, fake).prompt(),
              QStringLiteral("このファイルが何なのか、用途と一般的な特徴を教えてください。\n\n- パス: ") + folder +
                  QStringLiteral("/Report.Final.TXT\n- ファイル名: Report.Final.TXT\n- 拡張子: .TXT\n- サイズ: 2 KB\n"
                                 "- 最終更新: ") +
                  QDateTime::fromSecsSinceEpoch(1'700'000'000).toString(QStringLiteral("yyyy/MM/dd")) + questions);
    // No extension, no attributes: those lines go.
    EXPECT_EQ(AskAIModel(scratch / ".profile", fake).prompt(),
              QStringLiteral("このファイルが何なのか、用途と一般的な特徴を教えてください。\n\n- パス: ") + folder +
                  QStringLiteral("/.profile\n- ファイル名: .profile") + questions);
}

TEST(AskAIModelTest, EachReasonHasItsText) {
    const struct {
        LanguageModelUnavailableReason reason;
        QString text;
    } cases[] = {
        {LanguageModelUnavailableReason::deviceNotEligible,
         QStringLiteral("このデバイスは Apple Intelligence に対応していません。")},
        {LanguageModelUnavailableReason::appleIntelligenceNotEnabled,
         QStringLiteral("システム設定で Apple Intelligence を有効にしてください。")},
        {LanguageModelUnavailableReason::modelNotReady,
         QStringLiteral("モデルがダウンロード中またはまだ準備できていません。少し待ってから再試行してください。")},
        {LanguageModelUnavailableReason::other, QStringLiteral("Apple Intelligence が利用できません（理由不明）。")},
    };
    for (const auto& c : cases) {
        const auto fake = std::make_shared<FakeLanguageModel>();
        fake->reason = c.reason;
        AskAIModel model("/tmp/x", fake);
        model.ask();
        // No waiting is needed: availability is checked inside ask(), which has set the phase by
        // the time it returns.
        EXPECT_EQ(model.phase(), Phase::unavailable);
        EXPECT_EQ(model.phaseText(), c.text);
        EXPECT_EQ(fake->asks, 0);  // nothing sent
    }
    // The real provider takes the place of the fake here and must report the device as not
    // eligible, the first reason in the table.
    AskAIModel linux("/tmp/x", makeSystemLanguageModelProvider());
    linux.ask();
    EXPECT_EQ(linux.phaseText(), cases[0].text);
}

TEST(AskAIModelTest, SnapshotsReplaceTheAnswerUntilItIsDone) {
    const auto fake = std::make_shared<FakeLanguageModel>();
    // Each snapshot holds the whole answer so far, so it replaces the text shown. Appending would
    // repeat the first word.
    fake->snapshots = {"おそらく", "おそらくログ"};
    // Holds the fake after its first snapshot until released is set. Without this the answer could
    // finish before the partial text is seen.
    fake->holdAfter = 1;
    AskAIModel model("/tmp/a.log", fake);
    model.ask();
    EXPECT_EQ(model.phase(), Phase::streaming);
    ASSERT_TRUE(waitFor([&] { return model.streamedAnswer() == QStringLiteral("おそらく"); }));
    // Read after the first snapshot has arrived, when the fake has surely received the request.
    EXPECT_EQ(fake->instructions(), AskAIModel::instructions());
    EXPECT_EQ(QString::fromStdString(fake->prompt()), model.prompt());
    fake->released = true;
    ASSERT_TRUE(waitFor([&] { return model.phase() == Phase::done; }));
    EXPECT_EQ(model.streamedAnswer(), QStringLiteral("おそらくログ"));
}

TEST(AskAIModelTest, CancelKeepsWhatArrivedAndNothingLaterShows) {
    const auto fake = std::make_shared<FakeLanguageModel>();
    fake->snapshots = {"part", "part and more"};
    fake->holdAfter = 1;
    AskAIModel model("/tmp/a", fake);
    model.ask();
    ASSERT_TRUE(waitFor([&] { return model.streamedAnswer() == QStringLiteral("part"); }));
    model.cancel();
    // Cancelling ends in done rather than failed, and at once, without waiting for the worker.
    EXPECT_EQ(model.phase(), Phase::done);
    fake->released = true;  // had the worker not been stopped, it would send more
    // Runs the event loop while waiting, so a late snapshot would be delivered and noticed. A
    // plain sleep would leave it in the queue and prove nothing.
    QTest::qWait(150);
    EXPECT_EQ(model.streamedAnswer(), QStringLiteral("part"));
    EXPECT_EQ(model.phase(), Phase::done);

    // Before anything arrived: an empty answer.
    const auto stalled = std::make_shared<FakeLanguageModel>();
    stalled->then = FakeLanguageModel::Then::stall;
    AskAIModel early("/tmp/a", stalled);
    early.ask();
    // Makes sure the request has reached the fake, so that cancel() interrupts a running ask and
    // not one that has yet to start.
    ASSERT_TRUE(waitFor([&] { return stalled->asks == 1; }));
    early.cancel();
    EXPECT_EQ(early.phase(), Phase::done);
    EXPECT_TRUE(early.streamedAnswer().isEmpty());
}

TEST(AskAIModelTest, AnErrorAfterPartOfTheAnswerFails) {
    const auto fake = std::make_shared<FakeLanguageModel>();
    fake->snapshots = {"part"};
    fake->then = FakeLanguageModel::Then::fail;
    AskAIModel model("/tmp/a", fake);
    model.ask();
    // The part that arrived does not turn the error into a finished answer: the phase is failed
    // and its text is the error's own.
    ASSERT_TRUE(waitFor([&] { return model.phase() == Phase::failed; }));
    EXPECT_EQ(model.phaseText(), QStringLiteral("GenerationError.exceededContextWindowSize"));
}

TEST(AskAIModelTest, AskingAgainChecksTheModelAgainAndAnEarlierAskNeverShows) {
    const auto fake = std::make_shared<FakeLanguageModel>();
    fake->snapshots = {"first"};
    AskAIModel model("/tmp/a", fake);
    model.ask();
    ASSERT_TRUE(waitFor([&] { return model.phase() == Phase::done; }));
    EXPECT_EQ(fake->availabilityChecks, 1);

    fake->snapshots = {"second", "second answer"};
    fake->holdAfter = 1;
    model.askAgain();
    // The second ask checks availability again instead of reusing the first result, and does so
    // before askAgain() returns.
    EXPECT_EQ(fake->availabilityChecks, 2);
    EXPECT_EQ(model.phase(), Phase::streaming);
    // The old answer is cleared before the new one starts, so "first" is never shown as part of
    // it.
    EXPECT_TRUE(model.streamedAnswer().isEmpty());
    ASSERT_TRUE(waitFor([&] { return model.streamedAnswer() == QStringLiteral("second"); }));
    model.cancel();

    // The model became unavailable meanwhile.
    fake->reason = LanguageModelUnavailableReason::modelNotReady;
    model.askAgain();
    EXPECT_EQ(model.phase(), Phase::unavailable);
    // Lets go of the worker held by the cancelled ask. If it could still report, "second answer"
    // would appear during the wait and the phase would leave unavailable.
    fake->released = true;
    QTest::qWait(150);
    EXPECT_TRUE(model.streamedAnswer().isEmpty());
    EXPECT_EQ(model.phase(), Phase::unavailable);
}

TEST(AskAIModelTest, DestroyingWhileStreamingStopsTheModel) {
    const auto fake = std::make_shared<FakeLanguageModel>();
    fake->then = FakeLanguageModel::Then::stall;
    {
        AskAIModel model("/tmp/a", fake);
        model.ask();
        // The request must be running when the block ends, since the case tested is the model's
        // destruction in the middle of it.
        ASSERT_TRUE(waitFor([&] { return fake->asks == 1; }));
    }
    // The fake outlives the model, so the worker can still use it while it winds down.
    QTest::qWait(50);  // the stopped worker returns
    // There is no value to compare: the test passes when the destructor returns and nothing
    // crashes or hangs afterwards.
    SUCCEED();
}

}  // namespace
}  // namespace tolvane::views
