/*
 * Picks and prepares the rows a run works on. The functions keep no state and preserve the order
 * of the rows they are given, so a list can pass through several of them, for instance be reduced
 * to files, split by size and turned into batch items. Sizes come from the rows themselves, except
 * in compressAllCandidates, which judges by the inspected entries.
 */
#include "operations/RunRows.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>

namespace tolvane::operations {

using scanning::DisplayRow;

SizePartition partitionBySizeLimit(std::vector<DisplayRow> rows, std::uint64_t limit) {
    SizePartition partition;
    // A row without a size counts as 0 and so fits any limit.
    const auto fits = [limit](const DisplayRow& row) { return row.logicalSize().value_or(0) <= limit; };
    // Usually nothing is too large: then the list itself is kept, without a copy.
    if (std::all_of(rows.begin(), rows.end(), fits)) {
        partition.kept = std::move(rows);
        return partition;
    }
    partition.kept.reserve(rows.size());
    for (DisplayRow& row : rows) {
        (fits(row) ? partition.kept : partition.oversized).push_back(std::move(row));
    }
    return partition;
}

std::vector<DisplayRow> fileRows(const std::vector<DisplayRow>& rows) {
    std::vector<DisplayRow> files;
    for (const DisplayRow& row : rows) {
        if (row.kind() == DisplayRow::DisplayKind::file) {
            files.push_back(row);
        }
    }
    return files;
}

std::uint64_t totalLogicalSize(const std::vector<DisplayRow>& rows) {
    std::uint64_t total = 0;
    for (const DisplayRow& row : rows) {
        total += row.logicalSize().value_or(0);
    }
    return total;
}

std::vector<DisplayRow> compressAllCandidates(const CompressAllInput& input, const scanning::StatusEntries& entries) {
    std::unordered_set<std::string> seen;
    std::vector<DisplayRow> candidates;
    const auto consider = [&](const DisplayRow& row) {
        const compression::FileCompressionInfo* info = entries.entry(row.statusKey()).loadedInfo();
        // Both bounds are inclusive: 4096 bytes qualify, 4095 do not. Rows without a loaded
        // inspection are passed over.
        if (info == nullptr || info->status.kind != compression::FileCompressionStatus::Kind::uncompressed ||
            info->logicalSize < compressAllLowerBound || info->logicalSize > sizeLimitBytes) {
            return;
        }
        // The standardized location: "a/./b" and "a//b" are one file.
        const std::string location = std::filesystem::path(std::string(row.url())).lexically_normal().native();
        // Only rows that passed the tests above are noted, so a rejected row does not keep a later
        // row of the same file out.
        if (seen.insert(location).second) {
            candidates.push_back(row);
        }
    };
    for (const scanning::TopItemRef& item : input.items) {
        if (item.kind == "folder") {
            // Calling an empty std::function would throw, so an unset callback is treated like a
            // folder that is not loaded.
            const scanning::SharedDisplayRows children =
                input.folderChildren ? input.folderChildren(item.itemID) : nullptr;
            if (!children) {
                continue;
            }
            for (const DisplayRow& row : *children) {
                if (row.kind() == DisplayRow::DisplayKind::file) {
                    consider(row);
                }
            }
        } else if (input.displayRowsCache) {
            const auto& rows = *input.displayRowsCache;
            const auto found = std::find_if(rows.begin(), rows.end(), [&](const DisplayRow& row) {
                return row.registeredItemID() && *row.registeredItemID() == item.itemID;
            });
            if (found != rows.end()) {
                consider(*found);
            }
        }
    }
    return candidates;
}

std::vector<compression::BatchItem> batchItems(const std::vector<DisplayRow>& rows, std::size_t first,
                                               std::size_t count) {
    // Clamping the count to the rows left, not the sum, avoids overflow: with 10 rows, first = 3
    // and count = SIZE_MAX, end is 3 + 7 = 10.
    const std::size_t begin = std::min(first, rows.size());
    const std::size_t end = begin + std::min(count, rows.size() - begin);
    std::vector<compression::BatchItem> items;
    items.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        const DisplayRow& row = rows[i];
        std::optional<std::int64_t> size;
        if (row.logicalSize()) {
            // Sizes beyond the signed range become INT64_MAX instead of turning negative; an
            // absent size stays absent.
            size = static_cast<std::int64_t>(std::min<std::uint64_t>(*row.logicalSize(), INT64_MAX));
        }
        items.push_back({std::string(row.id()), std::filesystem::path(std::string(row.url())),
                         std::string(row.displayName()), size});
    }
    return items;
}

// The result is a view into rowID and lives only as long as its text. The 36 characters are not
// checked to be a UUID; only the prefix, the length and what follows are.
std::string_view registeredItemIDOf(std::string_view rowID) {
    constexpr std::size_t uuidLength = 36;
    for (const std::string_view prefix : {std::string_view("registered-"), std::string_view("child-")}) {
        if (rowID.starts_with(prefix) && rowID.size() >= prefix.size() + uuidLength) {
            const std::string_view id = rowID.substr(prefix.size(), uuidLength);
            const std::string_view rest = rowID.substr(prefix.size() + uuidLength);
            if (prefix == "registered-" ? rest.empty() : rest.starts_with('-')) {
                return id;
            }
        }
    }
    return {};
}

std::int64_t runConcurrency(std::size_t fileCount) {
    return std::clamp<std::int64_t>(static_cast<std::int64_t>(fileCount), 1, maximumParallelism);
}

}  // namespace tolvane::operations
