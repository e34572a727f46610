#pragma once
// Choosing the files of a run from the table's rows: the pure steps of a
// request, of compress-all and of a run's start.

#include "compression/batch/BatchTypes.h"
#include "scanning/DisplayRow.h"
#include "scanning/StatusEntries.h"
#include "scanning/TopItemRef.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::operations {

// A run asks for confirmation above this many bytes of file rows.
inline constexpr std::uint64_t confirmationThresholdBytes = 1'000'000'000;
// Compress-all leaves smaller files alone.
inline constexpr std::uint64_t compressAllLowerBound = 4096;
// The largest file a compress run hands to the engine.
inline constexpr std::uint64_t sizeLimitBytes = 2'147'483'647;
inline constexpr std::int64_t maximumParallelism = 8;

// The rows of size (absent: 0) at most `limit`, and the others; each in order.
struct SizePartition {
    std::vector<scanning::DisplayRow> kept;
    std::vector<scanning::DisplayRow> oversized;
};
[[nodiscard]] SizePartition partitionBySizeLimit(std::vector<scanning::DisplayRow> rows, std::uint64_t limit);

// The file rows among `rows`, in order.
[[nodiscard]] std::vector<scanning::DisplayRow> fileRows(const std::vector<scanning::DisplayRow>& rows);
// The sum of the rows' logical sizes (absent: 0).
[[nodiscard]] std::uint64_t totalLogicalSize(const std::vector<scanning::DisplayRow>& rows);

// What compress-all reads of the window.
struct CompressAllInput {
    // The registered items in the order of the store query.
    std::vector<scanning::TopItemRef> items;
    // The loaded rows of a registered folder (by item identifier), or null.
    std::function<scanning::SharedDisplayRows(const std::string& itemID)> folderChildren;
    // The top-level rows; null before the first computation.
    scanning::SharedDisplayRows displayRowsCache;
};

// Every file of the registered items that the cache shows as uncompressed
// with an inspected size from 4096 to 2,147,483,647 bytes, in item order; a
// file reached through two registrations is taken once, at its first place.
[[nodiscard]] std::vector<scanning::DisplayRow> compressAllCandidates(const CompressAllInput& input,
                                                                      const scanning::StatusEntries& entries);

// One batch item per row of [first, first + count), in order.
[[nodiscard]] std::vector<compression::BatchItem> batchItems(const std::vector<scanning::DisplayRow>& rows,
                                                             std::size_t first = 0, std::size_t count = SIZE_MAX);

// The identifier of the registered item a row belongs to: the UUID of
// "registered-<UUID>" or of "child-<UUID>-<path>"; empty for any other row.
[[nodiscard]] std::string_view registeredItemIDOf(std::string_view rowID);

// The number of files in flight for `fileCount` files: 1 to 8.
[[nodiscard]] std::int64_t runConcurrency(std::size_t fileCount);

}  // namespace tolvane::operations
