/*
 * Turns a run's figures into the wording, symbols and tints of the progress sheet. No function
 * keeps state: each works from the progress object or the plain numbers it receives. Byte figures
 * are all written by bytesText(), so they share one format. The reduction and the before and after
 * sizes leave skipped bytes out through processedBytes(), while processedText() shows the full
 * sum.
 */
#include "operations/ProgressSheetTexts.h"

#include "operations/OperationProgress.h"
#include "support/Format.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tolvane::operations {

namespace {

using Kind = ActiveOperation::Kind;

QString bytesText(std::int64_t count) {
    return QString::fromStdString(support::formatBytes(count));
}

// The same difference that OperationProgress::bytesPerSecond() uses, so speed, percentage and
// sizes treat skipped files alike.
std::int64_t processedBytes(const OperationProgress& progress) {
    return progress.bytesProcessedSoFar() - progress.skippedBytes();
}

}  // namespace

QString ProgressSheetTexts::runningTitle(const OperationProgress& progress) {
    const QString verb = progress.kind() == Kind::compress ? QStringLiteral("圧縮中…") : QStringLiteral("圧縮を解除中…");
    // A single file needs no counter. With ten files and three finished the title ends in （3 /
    // 10）.
    if (progress.total() < 2) return verb;
    return verb + QStringLiteral("（%1 / %2）").arg(progress.current()).arg(progress.total());
}

QString ProgressSheetTexts::completionTitle(const OperationProgress& progress) {
    const bool compress = progress.kind() == Kind::compress;
    // Cancellation outranks failures: a cancelled run with failed files gets the cancelled title,
    // and its failures appear only in completionSummary().
    if (progress.wasCancelled()) {
        return compress ? QStringLiteral("圧縮を中断しました") : QStringLiteral("圧縮の解除を中断しました");
    }
    const QString done = compress ? QStringLiteral("圧縮が完了しました") : QStringLiteral("圧縮の解除が完了しました");
    return progress.failures().empty() ? done : done + QStringLiteral("（一部失敗）");
}

// Tests in the same order as completionTitle(); change both together or symbol and title will
// disagree.
SheetSymbol ProgressSheetTexts::completionSymbol(const OperationProgress& progress) {
    if (progress.wasCancelled()) return {QStringLiteral("pause.circle.fill"), SheetTint::orange};
    if (progress.failures().empty()) return {QStringLiteral("checkmark.circle.fill"), SheetTint::green};
    return {QStringLiteral("exclamationmark.triangle.fill"), SheetTint::orange};
}

QString ProgressSheetTexts::completionSummary(const OperationProgress& progress) {
    const auto failures = static_cast<long long>(progress.failures().size());
    // Every finished file that did not fail counts here, skipped ones included. Example: 10
    // finished, 2 failed and 3 skipped, one of those in use, gives 成功 8, 失敗 2, スキップ 3 and 使用中 1.
    // The figures overlap and do not add up to the total.
    QStringList parts{QStringLiteral("成功 %1 件").arg(progress.current() - failures)};
    if (failures > 0) parts << QStringLiteral("失敗 %1").arg(failures);
    if (progress.skippedCount() > 0) parts << QStringLiteral("スキップ %1").arg(progress.skippedCount());
    if (progress.inUseSkippedCount() > 0) parts << QStringLiteral("使用中 %1").arg(progress.inUseSkippedCount());
    if (progress.sizeSkippedCount() > 0) parts << QStringLiteral("2 GB 超 %1").arg(progress.sizeSkippedCount());
    return parts.join(QStringLiteral(" · "));
}

QString ProgressSheetTexts::speedText(std::optional<double> bytesPerSecond) {
    if (!bytesPerSecond || !std::isfinite(*bytesPerSecond)) return QStringLiteral("計測中…");
    const double rate = std::trunc(*bytesPerSecond);
    const double largest = static_cast<double>(std::numeric_limits<std::int64_t>::max());
    // The largest int64 rounds up to 2^63 as a double, one past what the type holds. The test
    // therefore uses >= so that this value never reaches the cast.
    const std::int64_t whole = rate >= largest ? std::numeric_limits<std::int64_t>::max()
                                               : static_cast<std::int64_t>(rate);
    return bytesText(whole) + QStringLiteral(" / 秒");
}

// Saving 400 of 1000 bytes gives 40. The clamp makes 0.2 % show as 1 and 99.8 % as 99, so a small
// saving never reads as none and a large one never as everything.
std::optional<long long> ProgressSheetTexts::reductionPercent(const OperationProgress& progress) {
    const std::int64_t processed = processedBytes(progress);
    if (processed <= 0) return std::nullopt;
    const double ratio = static_cast<double>(progress.bytesSavedSoFar()) / static_cast<double>(processed) * 100.0;
    // No percentage is given when nothing was saved or the files grew.
    if (!(ratio > 0) || !std::isfinite(ratio)) return std::nullopt;
    const auto rounded = static_cast<long long>(std::round(std::min(ratio, 100.0)));
    return std::clamp(rounded, 1LL, 99LL);
}

std::optional<SizesBeforeAfter> ProgressSheetTexts::sizesBeforeAfter(const OperationProgress& progress) {
    const std::int64_t processed = processedBytes(progress);
    if (processed < 1) return std::nullopt;
    const std::int64_t after = processed - progress.bytesSavedSoFar();
    // Savings larger than the processed bytes would make the size negative; 0 is shown instead.
    return SizesBeforeAfter{bytesText(processed), bytesText(after < 1 ? 0 : after)};
}

// Limits are decimal and tested from the largest down, so the order matters. One byte short of
// 1,000,000,000 gets the text of the 100,000,000 step; zero and negative savings get the last one.
QString ProgressSheetTexts::encouragementText(std::int64_t bytesSaved) {
    if (bytesSaved >= 10'000'000'000) return QStringLiteral("圧巻の削減です。ストレージにかなりの余裕が生まれました。");
    if (bytesSaved >= 1'000'000'000) return QStringLiteral("素晴らしい削減です。ディスクがぐっと軽くなりました。");
    if (bytesSaved >= 100'000'000)
        return QStringLiteral("まとまった容量を確保できました。日々の作業が少し快適になります。");
    if (bytesSaved >= 10'000'000) return QStringLiteral("気持ちよくスッキリしました。塵も積もれば、です。");
    return QStringLiteral("少しずつでも積み重ねれば、確実にディスクは軽くなります。");
}

// Shares two limits with encouragementText(); keep them equal so that symbol and text change at
// the same saving.
QString ProgressSheetTexts::savingsSymbol(std::int64_t bytesSaved) {
    if (bytesSaved >= 1'000'000'000) return QStringLiteral("sparkles");
    if (bytesSaved >= 100'000'000) return QStringLiteral("star.fill");
    return QStringLiteral("checkmark.seal.fill");
}

SheetTint ProgressSheetTexts::peakMemoryTint(std::uint64_t peakBytes, std::uint64_t physicalBytes) {
    // Without a known memory size there is no share to judge, and the division is avoided.
    if (physicalBytes == 0) return SheetTint::secondary;
    const double share = static_cast<double>(peakBytes) / static_cast<double>(physicalBytes);
    // On a machine with 16 GB, orange starts at 6.4 GB and red at 9.6 GB.
    if (share >= 0.6) return SheetTint::red;
    if (share >= 0.4) return SheetTint::orange;
    return SheetTint::secondary;
}

// Runs the other way from peakMemoryTint(): little is bad. With 16 GB, red is below 0.8 GB and
// orange below 1.6 GB.
SheetTint ProgressSheetTexts::availableMemoryTint(std::uint64_t availableBytes, std::uint64_t physicalBytes) {
    if (physicalBytes == 0) return SheetTint::secondary;
    const double share = static_cast<double>(availableBytes) / static_cast<double>(physicalBytes);
    if (share < 0.05) return SheetTint::red;
    if (share < 0.10) return SheetTint::orange;
    return SheetTint::secondary;
}

QString ProgressSheetTexts::memoryText(std::uint64_t bytes) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Capped first, since a larger unsigned value would turn negative in the cast.
    return bytesText(static_cast<std::int64_t>(std::min(bytes, largest)));
}

QString ProgressSheetTexts::progressLabel(const OperationProgress& progress) {
    QString label = QStringLiteral("%1 / %2").arg(progress.current()).arg(progress.total());
    if (progress.bytesSavedSoFar() >= 1) label += QStringLiteral(" · 削減 ") + bytesText(progress.bytesSavedSoFar());
    return label;
}

// Brings its own leading dot, so an empty result leaves no stray separator behind.
QString ProgressSheetTexts::progressFailureLabel(const OperationProgress& progress) {
    if (progress.failures().empty()) return {};
    return QStringLiteral("· 失敗 %1").arg(static_cast<long long>(progress.failures().size()));
}

QString ProgressSheetTexts::processedText(const OperationProgress& progress) {
    return bytesText(progress.bytesProcessedSoFar()) + QStringLiteral(" / ") + bytesText(progress.totalBytes());
}

// Returns the sentence for a count of 0 too, so the caller decides whether to show it. The 2 GB is
// fixed text here and in completionSummary().
QString ProgressSheetTexts::sizeSkippedText(const OperationProgress& progress) {
    return QStringLiteral("%1 件のファイルが 2 GB を超えるためスキップしました").arg(progress.sizeSkippedCount());
}

}  // namespace tolvane::operations
