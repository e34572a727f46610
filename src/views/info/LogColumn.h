#pragma once
// The columns of the history table, left to right.

#include "views/info/LogRow.h"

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
// Whether `a` comes before `b` in ascending order of the column's sort value:
// dates and numbers by value, texts as UTF-8 bytes, which is code point order
// (capitals before small letters), never the locale's. False for columns
// without a sort value.
[[nodiscard]] bool sortsBefore(LogColumn column, const LogRow& a, const LogRow& b);

// Minimum, ideal and maximum width in pixels; maximum 0 means none.
struct ColumnWidths {
    int minimum = 0;
    int ideal = 0;
    int maximum = 0;
};
[[nodiscard]] ColumnWidths columnWidths(LogColumn column);

}  // namespace tolvane::views
