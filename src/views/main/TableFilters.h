#pragma once
// The four filters of the filter menu, how many of them are active, the
// menu's title and symbol, and which page the content area shows. The
// search text is not one of them: it is neither counted nor cleared here.

#include "scanning/DisplayRow.h"
#include "scanning/ListFilters.h"

#include <QString>

#include <cstdint>

namespace tolvane::views {

struct TableFilters {
    scanning::KindFilter kind = scanning::KindFilter::all;
    scanning::CompressionStatusFilter status = scanning::CompressionStatusFilter::all;
    scanning::SizeRangeFilter size = scanning::SizeRangeFilter::all;
    std::int64_t minStars = 0;  // 0: off

    // The number of filters not at their default.
    [[nodiscard]] int activeCount() const;
    // "すべて解除": kind, status and size to "all", then stars to 0.
    void clear();

    bool operator==(const TableFilters&) const = default;
};

// The filter menu's label: "絞り込み" with the outline symbol, or
// "絞り込み（n）" with the filled one while n filters are active.
struct FilterMenuLabel {
    QString title;
    QString symbol;
    bool operator==(const FilterMenuLabel&) const = default;
};
[[nodiscard]] FilterMenuLabel filterMenuLabel(const TableFilters& filters);

// The expectation picker's entries, 0 to 5.
[[nodiscard]] QString minStarsLabel(std::int64_t minStars);

enum class ContentPage { empty, noMatch, table };
// Nothing registered: empty; a computed result without rows: no match;
// otherwise the table (also before the first result).
[[nodiscard]] ContentPage contentPage(bool hasItems, const scanning::SharedDisplayRows& rows);

}  // namespace tolvane::views
