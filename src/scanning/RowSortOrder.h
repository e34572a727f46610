#pragma once
// The table's sort order: a list of value comparators over rows, each one
// a column's sort value and a direction. The first comparator that tells
// two rows apart decides; rows none tells apart keep their order.

#include "scanning/DisplayRow.h"

#include <vector>

namespace tolvane::scanning {

// The columns' sort values (DisplayRow's *SortKey members; name and path
// compare as text in localized standard order: numbers by value, letter
// case ignored).
enum class SortColumn { name, path, kind, status, logicalSize, physicalSize, ratio, stars, mtime };

struct RowSortComparator {
    SortColumn column = SortColumn::name;
    bool ascending = true;

    friend bool operator==(const RowSortComparator&, const RowSortComparator&) = default;
};

using RowSortOrder = std::vector<RowSortComparator>;

// Sorts `rows` stably by `order` (an empty order keeps them as they are).
// Uses a collator of the current locale of its own; any thread.
void sortRows(DisplayRows& rows, const RowSortOrder& order);

}  // namespace tolvane::scanning
