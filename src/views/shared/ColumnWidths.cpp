/*
 * Shares a table's width among its columns, starting each at its minimum and adding its part of
 * the room left above the minimums.
 */
#include "views/shared/ColumnWidths.h"

#include <algorithm>
#include <cstdint>

namespace tolvane::views {

std::vector<int> fittedColumnWidths(std::span<const ColumnWidthRange> columns, int room) {
    std::vector<int> widths;
    widths.reserve(columns.size());
    std::int64_t ideal = 0;
    std::int64_t minimum = 0;
    for (const ColumnWidthRange& column : columns) {
        // A minimum above the ideal is lowered to it, so slack cannot go negative.
        const int low = std::min(column.minimum, column.ideal);
        widths.push_back(column.ideal);
        ideal += column.ideal;
        minimum += low;
    }
    if (ideal <= room) {
        return widths;
    }
    // Ranges 50 to 100 and 50 to 101 in room 150: slack 101, kept 50, shares 24 and 25, so the
    // last loop adds 1 to the first, giving 75 and 75.
    const std::int64_t slack = ideal - minimum;
    const std::int64_t kept = std::clamp<std::int64_t>(room - minimum, 0, slack);
    std::int64_t given = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const int low = std::min(columns[i].minimum, columns[i].ideal);
        const std::int64_t share = slack == 0 ? 0 : (columns[i].ideal - low) * kept / slack;
        widths[i] = low + static_cast<int>(share);
        given += share;
    }
    for (std::size_t i = 0; i < columns.size() && given < kept; ++i) {
        if (widths[i] < columns[i].ideal) {
            ++widths[i];
            ++given;
        }
    }
    return widths;
}

}  // namespace tolvane::views
