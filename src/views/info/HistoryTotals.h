#pragma once
// The "total saved" figure shown under the history and in the About sheet's
// statistics, and the per-entry reduction it adds up.

#include "views/info/LogRow.h"

#include <cstdint>
#include <span>

namespace tolvane::views {

// sizeBefore − sizeAfter when that is at least 1, otherwise 0. A difference
// too large for 64 bits gives the largest 64-bit value.
[[nodiscard]] std::int64_t reduction(const LogRow& row);

// Bytes saved by every successful "compress" entry of `rows`, whatever a
// window filters: the sum of their reductions, at most the largest 64-bit
// value.
[[nodiscard]] std::int64_t totalSaved(std::span<const LogRow> rows);

}  // namespace tolvane::views
