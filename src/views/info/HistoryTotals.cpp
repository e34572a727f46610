/*
 * Works out how many bytes one entry saved and sums that over successful compressions, with both
 * results held between 0 and the largest 64-bit value.
 */
#include "views/info/HistoryTotals.h"

#include <limits>

namespace tolvane::views {

namespace {
constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
}

std::int64_t reduction(const LogRow& row) {
    std::int64_t difference = 0;
    // On overflow only the direction is left to judge: a larger sizeBefore means a huge gain,
    // otherwise a huge growth, which counts as 0.
    if (__builtin_sub_overflow(row.sizeBefore, row.sizeAfter, &difference)) {
        return row.sizeBefore > row.sizeAfter ? largest : 0;
    }
    return difference >= 1 ? difference : 0;
}

std::int64_t totalSaved(std::span<const LogRow> rows) {
    std::int64_t total = 0;
    for (const LogRow& row : rows) {
        // The addends are never negative, so the sum can only overflow upwards.
        if (row.success && row.operation == "compress" && __builtin_add_overflow(total, reduction(row), &total)) {
            return largest;
        }
    }
    return total;
}

}  // namespace tolvane::views
