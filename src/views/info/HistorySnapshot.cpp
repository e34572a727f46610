#include "views/info/HistorySnapshot.h"

#include <algorithm>

namespace tolvane::views {

HistorySnapshot makeHistorySnapshot(std::vector<LogRow> rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const LogRow& a, const LogRow& b) { return a.executedAt > b.executedAt; });
    std::vector<QString> paths;
    paths.reserve(rows.size());
    for (const LogRow& row : rows) {
        paths.push_back(QString::fromUtf8(row.targetPath.data(), static_cast<qsizetype>(row.targetPath.size())));
    }
    HistorySnapshot snapshot;
    snapshot.rows = std::make_shared<const std::vector<LogRow>>(std::move(rows));
    snapshot.paths = std::make_shared<const std::vector<QString>>(std::move(paths));
    return snapshot;
}

}  // namespace tolvane::views
