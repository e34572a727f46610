#pragma once
// Default widths of a table's columns that fit the room the table has.

#include <span>
#include <vector>

namespace tolvane::views {

struct ColumnWidthRange {
    int minimum = 0;
    int ideal = 0;
};

// Each column's ideal width when they all fit in `room`; otherwise every
// column gives up the same share of what it has above its minimum, so the
// widths add up to `room`, and none goes below its minimum (then they add up
// to more than `room`). The first columns take the pixels rounding leaves.
[[nodiscard]] std::vector<int> fittedColumnWidths(std::span<const ColumnWidthRange> columns, int room);

}  // namespace tolvane::views
