#pragma once
// What the progress sheet shows, derived from a run's progress: titles,
// summary, speed, savings, encouragement and the tints of the memory
// figures. Pure functions of their arguments; the sheet only displays them.

#include <QString>

#include <cstdint>
#include <optional>

namespace tolvane::operations {

class OperationProgress;

// The colours the sheet uses, named by meaning; the window maps them.
enum class SheetTint { green, orange, red, secondary };

struct SheetSymbol {
    QString symbol;  // an SF Symbol name
    SheetTint tint = SheetTint::secondary;
    bool operator==(const SheetSymbol&) const = default;
};

struct SizesBeforeAfter {
    QString before;
    QString after;
    bool operator==(const SizesBeforeAfter&) const = default;
};

class ProgressSheetTexts {
public:
    ProgressSheetTexts() = delete;

    // "圧縮中…" / "圧縮を解除中…", with "（current / total）" from two files on.
    [[nodiscard]] static QString runningTitle(const OperationProgress& progress);
    [[nodiscard]] static QString completionTitle(const OperationProgress& progress);
    [[nodiscard]] static SheetSymbol completionSymbol(const OperationProgress& progress);
    // "成功 n 件" and the failure, skip, in-use and size parts joined by " · ".
    // A success is a file that finished without failing: current − failures.
    [[nodiscard]] static QString completionSummary(const OperationProgress& progress);
    [[nodiscard]] static QString speedText(std::optional<double> bytesPerSecond);
    // The share saved of the bytes really processed, rounded and kept
    // within 1…99 so it never reads as nothing or everything.
    [[nodiscard]] static std::optional<long long> reductionPercent(const OperationProgress& progress);
    [[nodiscard]] static std::optional<SizesBeforeAfter> sizesBeforeAfter(const OperationProgress& progress);
    [[nodiscard]] static QString encouragementText(std::int64_t bytesSaved);
    [[nodiscard]] static QString savingsSymbol(std::int64_t bytesSaved);
    [[nodiscard]] static SheetTint peakMemoryTint(std::uint64_t peakBytes, std::uint64_t physicalBytes);
    [[nodiscard]] static SheetTint availableMemoryTint(std::uint64_t availableBytes, std::uint64_t physicalBytes);
    // formatBytes of a memory figure; figures beyond the signed 64-bit range
    // show the largest signed value.
    [[nodiscard]] static QString memoryText(std::uint64_t bytes);
    // The progress bar's label: "current / total", then the savings and
    // the failures when there are any. The failure part is returned apart so
    // the sheet can colour it.
    [[nodiscard]] static QString progressLabel(const OperationProgress& progress);
    [[nodiscard]] static QString progressFailureLabel(const OperationProgress& progress);
    [[nodiscard]] static QString processedText(const OperationProgress& progress);
    [[nodiscard]] static QString sizeSkippedText(const OperationProgress& progress);
};

}  // namespace tolvane::operations
