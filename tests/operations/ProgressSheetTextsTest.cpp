/*
 * Checks the wording, symbols and tints of the progress sheet as plain functions of an
 * OperationProgress or of a bare number, with no window involved. Each test fills in the counters
 * that matter, calls the ProgressSheetTexts function and compares the whole result. The Japanese
 * strings are matched exactly, including full-width brackets and separators, so a change of
 * wording has to be made here too. The tables cluster their inputs around the values where a text
 * or tint changes.
 */
#include "operations/OperationProgress.h"
#include "operations/ProgressSheetTexts.h"

#include <gtest/gtest.h>

#include <limits>

namespace tolvane::operations {
namespace {

using Kind = ActiveOperation::Kind;
using T = ProgressSheetTexts;

// The tests here depend on how many failures there are, so one name fills the first two fields and
// the reason is a constant.
OperationProgress::Failure failure(const char* name) {
    return {name, name, "reason"};
}

TEST(ProgressSheetTextsTest, RunningTitleCountsFromTwoFiles) {
    // A single file gets the bare title, since "0 / 1" would tell the user little. From two files
    // on, the title carries the same "current / total" text that progressLabel returns alone.
    OperationProgress one(Kind::compress, 1, 100, 1, 10);
    EXPECT_EQ(T::runningTitle(one), QStringLiteral("圧縮中…"));
    OperationProgress ten(Kind::compress, 10, 100, 8, 10);
    ten.setCurrent(3);
    EXPECT_EQ(T::runningTitle(ten), QStringLiteral("圧縮中…（3 / 10）"));
    EXPECT_EQ(T::progressLabel(ten), QStringLiteral("3 / 10"));
    // The count is shown from the start, even while no file is done.
    OperationProgress back(Kind::decompress, 2, 100, 2, 10);
    EXPECT_EQ(T::runningTitle(back), QStringLiteral("圧縮を解除中…（0 / 2）"));
}

struct CompletionCase {
    Kind kind;
    bool cancelled;
    bool failed;
    const char* title;
    const char* symbol;
    SheetTint tint;
};

TEST(ProgressSheetTextsTest, CompletionTitleAndSymbolFollowKindCancelAndFailures) {
    // Cancelling outranks failures: the first row has both and still gets the title and symbol of
    // an interrupted run. Failures matter only for a run that went to its end, where they add the
    // "partly failed" suffix and turn the green check mark into an orange triangle. The two kinds
    // differ in their titles, not in their symbols.
    const CompletionCase cases[] = {
        {Kind::compress, true, true, "圧縮を中断しました", "pause.circle.fill", SheetTint::orange},
        {Kind::compress, false, false, "圧縮が完了しました", "checkmark.circle.fill", SheetTint::green},
        {Kind::compress, false, true, "圧縮が完了しました（一部失敗）", "exclamationmark.triangle.fill",
         SheetTint::orange},
        {Kind::decompress, true, false, "圧縮の解除を中断しました", "pause.circle.fill", SheetTint::orange},
        {Kind::decompress, false, false, "圧縮の解除が完了しました", "checkmark.circle.fill", SheetTint::green},
        {Kind::decompress, false, true, "圧縮の解除が完了しました（一部失敗）", "exclamationmark.triangle.fill",
         SheetTint::orange},
    };
    for (const auto& c : cases) {
        OperationProgress progress(c.kind, 3, 100, 3, 10);
        progress.setWasCancelled(c.cancelled);
        if (c.failed) progress.appendFailure(failure("a"));
        EXPECT_EQ(T::completionTitle(progress), QString::fromUtf8(c.title));
        EXPECT_EQ(T::completionSymbol(progress), (SheetSymbol{QString::fromUtf8(c.symbol), c.tint})) << c.title;
    }
}

// Successes are current minus failures, here 10 - 2 = 8. The skipped file is listed in its own
// part and is not taken off the successes.
TEST(ProgressSheetTextsTest, SummaryCountsSuccessesAsFilesThatDidNotFail) {
    OperationProgress progress(Kind::compress, 10, 100, 8, 10);
    progress.setCurrent(10);
    progress.appendFailure(failure("a"));
    progress.appendFailure(failure("b"));
    progress.setSkippedCount(1);
    EXPECT_EQ(T::completionSummary(progress), QStringLiteral("成功 8 件 · 失敗 2 · スキップ 1"));
    progress.setInUseSkippedCount(1);
    progress.setSizeSkippedCount(3);
    // The in-use and over-size parts appear once their counts are above zero, in this fixed order,
    // and leave the 8 successes unchanged.
    EXPECT_EQ(T::completionSummary(progress), QStringLiteral("成功 8 件 · 失敗 2 · スキップ 1 · 使用中 1 · 2 GB 超 3"));
    EXPECT_EQ(T::progressFailureLabel(progress), QStringLiteral("· 失敗 2"));
    OperationProgress clean(Kind::compress, 2, 100, 2, 10);
    clean.setCurrent(2);
    EXPECT_EQ(T::completionSummary(clean), QStringLiteral("成功 2 件"));
    // Without failures the label is empty, so the sheet has no "0 failures" to show.
    EXPECT_EQ(T::progressFailureLabel(clean), QString());
}

struct SavingsCase {
    std::int64_t saved;
    const char* symbol;
    const char* text;
};

TEST(ProgressSheetTextsTest, EncouragementAndSymbolByBytesSaved) {
    // The limits are decimal and belong to the higher step: 9,999,999 bytes still gets the lowest
    // text and 10,000,000 the next. Each row has its own text, but neighbouring rows can share a
    // symbol, so the two functions do not change at the same limits.
    const SavingsCase cases[] = {
        {9'999'999, "checkmark.seal.fill", "少しずつでも積み重ねれば、確実にディスクは軽くなります。"},
        {10'000'000, "checkmark.seal.fill", "気持ちよくスッキリしました。塵も積もれば、です。"},
        {100'000'000, "star.fill", "まとまった容量を確保できました。日々の作業が少し快適になります。"},
        {1'000'000'000, "sparkles", "素晴らしい削減です。ディスクがぐっと軽くなりました。"},
        {10'000'000'000, "sparkles", "圧巻の削減です。ストレージにかなりの余裕が生まれました。"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(T::savingsSymbol(c.saved), QString::fromUtf8(c.symbol)) << c.saved;
        EXPECT_EQ(T::encouragementText(c.saved), QString::fromUtf8(c.text)) << c.saved;
    }
}

struct PercentCase {
    std::int64_t processed;
    std::int64_t skipped;
    std::int64_t saved;
    std::optional<long long> percent;
};

TEST(ProgressSheetTextsTest, ReductionPercentIsRoundedAndKeptWithinOneToNinetyNine) {
    // The percentage is saved / (processed - skipped), rounded first and then held within 1 to 99:
    // 4 / 1000 rounds to 0 and is raised to 1, while 996 / 1000 rounds to 100 and is lowered to
    // 99. There is no percentage at all when nothing was saved, when the saving is negative, or
    // when skipped bytes leave nothing to divide by.
    const PercentCase cases[] = {
        {1000, 0, 4, 1},       // 0.4 %
        {1000, 0, 996, 99},    // 99.6 %
        {1000, 0, 1000, 99},   // everything saved still reads 99
        {1000, 0, 125, 13},    // 12.5 rounds away from zero
        {1000, 0, 0, std::nullopt},
        {1000, 1000, 10, std::nullopt},  // nothing really processed
        {1000, 0, -5, std::nullopt},
    };
    for (const auto& c : cases) {
        OperationProgress progress(Kind::compress, 2, c.processed, 2, 10);
        progress.setBytesProcessedSoFar(c.processed);
        progress.setSkippedBytes(c.skipped);
        progress.setBytesSavedSoFar(c.saved);
        EXPECT_EQ(T::reductionPercent(progress), c.percent) << c.saved;
    }
}

TEST(ProgressSheetTextsTest, BeforeAndAfterSizesOfTheProcessedBytes) {
    OperationProgress progress(Kind::compress, 2, 0, 2, 10);
    // With no processed bytes there is no size to compare, so the result is empty, not a pair of
    // zeros.
    EXPECT_FALSE(T::sizesBeforeAfter(progress));
    progress.setBytesProcessedSoFar(3'000'000);
    progress.setSkippedBytes(1'000'000);
    progress.setBytesSavedSoFar(1'500'000);
    // Before is processed minus skipped, 3,000,000 - 1,000,000 = 2 MB, and after is that minus the
    // 1,500,000 saved, which gives 500 KB. Units are decimal.
    EXPECT_EQ(T::sizesBeforeAfter(progress), (SizesBeforeAfter{QStringLiteral("2 MB"), QStringLiteral("500 KB")}));
    // More is saved here than the 2 MB that counted as processed; the size after stops at zero and
    // does not go negative.
    progress.setBytesSavedSoFar(2'500'000);
    EXPECT_EQ(T::sizesBeforeAfter(progress)->after, QStringLiteral("0 B"));
}

TEST(ProgressSheetTextsTest, SpeedIsMeasuringUntilThereIsAFiniteRate) {
    EXPECT_EQ(T::speedText(std::nullopt), QStringLiteral("計測中…"));
    EXPECT_EQ(T::speedText(std::numeric_limits<double>::infinity()), QStringLiteral("計測中…"));
    EXPECT_EQ(T::speedText(std::numeric_limits<double>::quiet_NaN()), QStringLiteral("計測中…"));
    // The fraction of a byte has no effect on the text.
    EXPECT_EQ(T::speedText(1'500'000.9), QStringLiteral("1.5 MB / 秒"));
    const auto start = OperationProgress::Clock::now();
    OperationProgress progress(Kind::compress, 2, 100, 2, 10, start);
    progress.setBytesProcessedSoFar(100);
    // Ties the two classes together: 400 ms is too early for bytesPerSecond to give a rate, and
    // the empty value reaches the sheet as "measuring". The offset is passed in, so the test does
    // not wait.
    EXPECT_EQ(T::speedText(progress.bytesPerSecond(start + std::chrono::milliseconds(400))), QStringLiteral("計測中…"));
}

// One value is judged twice, once as peak use and once as available memory, so each row has two
// expected tints.
struct MemoryCase {
    std::uint64_t value;
    std::uint64_t physical;
    SheetTint peak;
    SheetTint available;
};

TEST(ProgressSheetTextsTest, MemoryTintsAtTheirEdges) {
    // High use is bad and low availability is bad, so the scales run in opposite directions. Peak
    // use turns orange at 40 % and red at 60 %, both inclusive; available memory turns orange
    // below 10 % and red below 5 %, so exactly 5 is still orange. A physical size of 0 gives no
    // share to judge, and both tints stay neutral.
    const MemoryCase cases[] = {
        {60, 100, SheetTint::red, SheetTint::secondary},
        {40, 100, SheetTint::orange, SheetTint::secondary},
        {39, 100, SheetTint::secondary, SheetTint::secondary},
        {5, 100, SheetTint::secondary, SheetTint::orange},
        {4, 100, SheetTint::secondary, SheetTint::red},
        {10, 100, SheetTint::secondary, SheetTint::secondary},
        {9, 100, SheetTint::secondary, SheetTint::orange},
        {90, 0, SheetTint::secondary, SheetTint::secondary},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(T::peakMemoryTint(c.value, c.physical), c.peak) << c.value << "/" << c.physical;
        EXPECT_EQ(T::availableMemoryTint(c.value, c.physical), c.available) << c.value << "/" << c.physical;
    }
    // Values beyond the signed 64-bit range read like the largest signed value; a plain conversion
    // would turn this one into -1.
    EXPECT_EQ(T::memoryText(std::numeric_limits<std::uint64_t>::max()),
              T::memoryText(static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

}  // namespace
}  // namespace tolvane::operations
