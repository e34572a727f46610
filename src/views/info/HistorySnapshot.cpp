#include "views/info/HistorySnapshot.h"

#include <algorithm>
#include <numeric>
#include <thread>

namespace tolvane::views {

HistorySnapshot makeHistorySnapshot(std::vector<LogRow> rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const LogRow& a, const LogRow& b) { return a.executedAt > b.executedAt; });
    auto ascending = std::make_shared<std::array<HistorySnapshot::Order, logColumnCount>>();
    {
        std::vector<std::jthread> sorters;
        for (int c = 0; c < logColumnCount; ++c) {
            const auto column = static_cast<LogColumn>(c);
            if (!isSortable(column)) {
                continue;
            }
            sorters.emplace_back([&rows, column, &order = (*ascending)[static_cast<std::size_t>(c)]] {
                order.resize(rows.size());
                std::iota(order.begin(), order.end(), 0U);
                std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
                    return sortsBefore(column, rows[a], rows[b]);
                });
            });
        }
    }  // joined
    std::vector<QString> paths;
    std::vector<QString> folded;
    paths.reserve(rows.size());
    folded.reserve(rows.size());
    for (const LogRow& row : rows) {
        paths.push_back(QString::fromUtf8(row.targetPath.data(), static_cast<qsizetype>(row.targetPath.size())));
        folded.push_back(paths.back().toCaseFolded());
    }
    HistorySnapshot snapshot;
    snapshot.rows = std::make_shared<const std::vector<LogRow>>(std::move(rows));
    snapshot.paths = std::make_shared<const std::vector<QString>>(std::move(paths));
    snapshot.foldedPaths = std::make_shared<const std::vector<QString>>(std::move(folded));
    snapshot.ascending = std::move(ascending);
    return snapshot;
}

}  // namespace tolvane::views
