#pragma once
// The small identified values that drive the main window's item-driven
// sheets, and the key whose change asks for a recomputation of the table.
// Plain values; each presentation makes a value with a new identifier.

#include "registration/CloudFolderDetector.h"
#include "scanning/ListFilters.h"
#include "scanning/RowSortOrder.h"

#include <cstdint>
#include <string>

namespace tolvane::views {

// A folder waiting in the registration sheet (a file path).
struct IdentifiedURL {
    std::string url;
    bool operator==(const IdentifiedURL&) const = default;
};

// The cloud-folder warning shown before a place is added.
struct PendingCloudWarning {
    std::string id;  // new per warning
    std::string url;
    registration::CloudService service = registration::CloudService::fileProviderGeneric;
    bool isDirectory = false;
    bool operator==(const PendingCloudWarning&) const = default;
};

// The file a language-model question is about.
struct AIAskTarget {
    std::string id;  // new per question
    std::string url;
    bool operator==(const AIAskTarget&) const = default;
};

// Counts, versions and settings only, so comparing it after every change
// costs nothing proportional to the rows. The column layout, the ratio mode
// and the selection are not part of it.
struct DerivedTriggerKey {
    std::int64_t cacheVersion = 0;
    std::int64_t folderChildrenVersion = 0;
    std::int64_t itemsCount = 0;
    scanning::KindFilter kindFilter = scanning::KindFilter::all;
    scanning::CompressionStatusFilter statusFilter = scanning::CompressionStatusFilter::all;
    scanning::SizeRangeFilter sizeFilter = scanning::SizeRangeFilter::all;
    std::int64_t minStars = 0;
    std::string searchQuery;
    scanning::RowSortOrder sortOrder;
    std::int64_t previousSummaryCount = 0;
    bool isScanning = false;

    bool operator==(const DerivedTriggerKey&) const = default;
};

}  // namespace tolvane::views
