#pragma once
// One reading of the whole history, newest first, with what the window
// needs to search and sort it made ahead on the worker: the decoded and the
// case-folded path of each entry, and each sortable column's ascending order.
// Immutable once made, so a worker can build it and the window can keep it
// without copying.

#include "views/info/LogColumn.h"
#include "views/info/LogRow.h"

#include <QString>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace tolvane::views {

struct HistorySnapshot {
    std::shared_ptr<const std::vector<LogRow>> rows = std::make_shared<const std::vector<LogRow>>();
    // paths->at(i) is rows->at(i).targetPath as text.
    std::shared_ptr<const std::vector<QString>> paths = std::make_shared<const std::vector<QString>>();
    // foldedPaths->at(i) is paths->at(i) case-folded, for searches.
    std::shared_ptr<const std::vector<QString>> foldedPaths = std::make_shared<const std::vector<QString>>();
    // For each sortable column, the row indexes in ascending and in
    // descending order of its sort value, equal values newest first in both;
    // empty for the other columns.
    using Order = std::vector<std::uint32_t>;
    std::shared_ptr<const std::array<Order, logColumnCount>> ascending =
        std::make_shared<const std::array<Order, logColumnCount>>();
    std::shared_ptr<const std::array<Order, logColumnCount>> descending =
        std::make_shared<const std::array<Order, logColumnCount>>();
};

// Orders `rows` newest first (entries of the same time keep their order),
// decodes and folds their paths and sorts them by each sortable column (on
// threads of its own). Any thread.
[[nodiscard]] HistorySnapshot makeHistorySnapshot(std::vector<LogRow> rows);

}  // namespace tolvane::views
