#pragma once
// The columns of the history table, left to right.

#include <QString>

#include <array>

namespace tolvane::views {

enum class LogColumn {
    executedAt,
    operation,
    targetPath,
    sizeBefore,
    sizeAfter,
    reduction,
    algorithm,
    duration,
    result,
    detail
};
inline constexpr int logColumnCount = 10;

[[nodiscard]] QString columnTitle(LogColumn column);
// "削減", "結果" and "詳細" have no sort value.
[[nodiscard]] bool isSortable(LogColumn column);

// Minimum, ideal and maximum width in pixels; maximum 0 means none.
struct ColumnWidths {
    int minimum = 0;
    int ideal = 0;
    int maximum = 0;
};
[[nodiscard]] ColumnWidths columnWidths(LogColumn column);

}  // namespace tolvane::views
