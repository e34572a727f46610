#pragma once
// The totals of one registered folder over its loaded file rows and their
// status-cache entries (computed by DerivedAggregates::aggregate()).
//
// Invariant: compressedCount + uncompressedCount + incompressibleCount +
// datalessCount + errorCount (the inspected count) <= totalCount; the
// difference are files without a result yet.

#include <cstdint>
#include <map>
#include <optional>

namespace tolvane::scanning {

struct FolderAggregate {
    std::int64_t totalCount = 0;
    std::int64_t compressedCount = 0;
    std::int64_t uncompressedCount = 0;
    std::int64_t incompressibleCount = 0;  // incompressible or sharing clone blocks
    std::int64_t datalessCount = 0;
    std::int64_t errorCount = 0;  // failed inspection or missing file
    std::uint64_t totalLogical = 0;
    std::uint64_t totalPhysical = 0;
    // Stars -> file rows; only star counts that occur are present.
    std::map<std::int64_t, std::int64_t> starsHistogram;
    // Uncompressed files within the compressible size range.
    std::int64_t compressableCount = 0;
    std::uint64_t compressableBytes = 0;
    // Uncompressed files above that range.
    std::int64_t oversizedCount = 0;

    [[nodiscard]] std::int64_t inspectedCount() const {
        return compressedCount + uncompressedCount + incompressibleCount + datalessCount + errorCount;
    }

    // The mean star count of the histogram rounded half away from zero, or
    // nothing for an empty histogram.
    [[nodiscard]] std::optional<std::int64_t> averageStars() const;

    friend bool operator==(const FolderAggregate&, const FolderAggregate&) = default;
};

}  // namespace tolvane::scanning
