#pragma once
// One reading of the whole history, newest first, with the decoded path of
// each entry for the search. Immutable once made, so a worker can build it
// and the window can keep it without copying.

#include "views/info/LogRow.h"

#include <QString>

#include <memory>
#include <vector>

namespace tolvane::views {

struct HistorySnapshot {
    std::shared_ptr<const std::vector<LogRow>> rows = std::make_shared<const std::vector<LogRow>>();
    // paths->at(i) is rows->at(i).targetPath as text.
    std::shared_ptr<const std::vector<QString>> paths = std::make_shared<const std::vector<QString>>();
};

// Orders `rows` newest first (entries of the same time keep their order) and
// decodes their paths. Any thread.
[[nodiscard]] HistorySnapshot makeHistorySnapshot(std::vector<LogRow> rows);

}  // namespace tolvane::views
