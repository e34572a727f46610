#pragma once
// Turns the main window's raw state (registered items, loaded file rows per
// folder, a snapshot of the status cache, filters, search text and sort
// order) into what the window shows: the filtered, sorted top-level rows
// with each folder's visible files, the totals of every loaded folder, the
// bytes compression has saved so far and what a compress-all run would
// take. Stateless; compute() is a pure function meant for a worker thread.
//
// A file reached through two registered items (a registered file inside a
// registered folder) is counted once in the saved bytes and once in the
// compressible totals: both dedupe by the standardised path.

#include "registration/FolderSummary.h"
#include "scanning/DisplayRow.h"
#include "scanning/FileAttributes.h"
#include "scanning/FolderAggregate.h"
#include "scanning/ListFilters.h"
#include "scanning/RowSortOrder.h"
#include "scanning/StatusEntries.h"
#include "scanning/TopItemRef.h"

#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvane::scanning {

class DerivedAggregates {
public:
    using TopItemRef = scanning::TopItemRef;

    // The smallest and largest logical sizes that count as compressible.
    static constexpr std::uint64_t defaultMinBytes = 4096;
    static constexpr std::uint64_t defaultMaxBytes = 2'147'483'647;

    // A value snapshot built on the GUI thread; item identifiers are UUID
    // text in upper case.
    struct Input {
        // One per registered item, in the window's order (newest first).
        std::vector<TopItemRef> topItems;
        // The loaded file rows per registered folder.
        std::unordered_map<std::string, SharedDisplayRows> children;
        StatusEntries entries;
        KindFilter kindFilter = KindFilter::all;
        CompressionStatusFilter statusFilter = CompressionStatusFilter::all;
        SizeRangeFilter sizeFilter = SizeRangeFilter::all;
        std::int64_t minStars = 0;
        std::string searchQuery;
        RowSortOrder sortOrder;
        std::uint64_t minBytes = defaultMinBytes;
        std::uint64_t maxBytes = defaultMaxBytes;
        // Remembered totals per registered folder.
        std::unordered_map<std::string, registration::FolderSummary> previousSummaries;
    };

    struct ReductionStats {
        std::int64_t bytes = 0;
        std::int64_t count = 0;
        friend bool operator==(const ReductionStats&, const ReductionStats&) = default;
    };
    struct CompressableTotals {
        std::int64_t count = 0;
        std::uint64_t bytes = 0;
        friend bool operator==(const CompressableTotals&, const CompressableTotals&) = default;
    };
    struct Result {
        SharedDisplayRows displayRows;  // never null
        std::unordered_map<std::string, FolderAggregate> folderAggregates;
        ReductionStats reductionStats;
        CompressableTotals compressableTotals;
    };

    DerivedAggregates() = delete;

    // Never fails. `stop` is tested before each registered item while the
    // rows are built; once it is set, the rows built so far are sorted and
    // returned, while the folder totals and compressible totals are still
    // complete. The only file access is one statx per registered item.
    [[nodiscard]] static Result compute(const Input& input, std::stop_token stop = {});

    // The totals of one folder's rows (folder rows in the list are skipped).
    [[nodiscard]] static FolderAggregate aggregate(const DisplayRows& children, std::uint64_t minBytes,
                                                   std::uint64_t maxBytes, const StatusEntries& entries);

    // See scanning::fileAttributes().
    [[nodiscard]] static FileAttributes fileAttributes(std::string_view path, bool includeSize) {
        return scanning::fileAttributes(path, includeSize);
    }
};

}  // namespace tolvane::scanning
