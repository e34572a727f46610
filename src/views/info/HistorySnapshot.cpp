/*
 * Turns raw log rows into a snapshot that can be searched and sorted without further work. The
 * rows are put newest first, then each sortable column is sorted as a list of row indexes on its
 * own thread, and last the paths are decoded and folded. Indexes and paths refer to positions in
 * the sorted rows, so the rows must not move after the first step.
 */
#include "views/info/HistorySnapshot.h"

#include <algorithm>
#include <numeric>
#include <thread>

namespace tolvane::views {

namespace {

// Descending is ascending reversed, with each run of equal values put back
// newest first (ascending order has them newest first already).
HistorySnapshot::Order reversedKeepingTies(const HistorySnapshot::Order& ascending, const std::vector<LogRow>& rows,
                                           LogColumn column) {
    HistorySnapshot::Order reversed(ascending.rbegin(), ascending.rend());
    // Example: rows 0, 1, 2 hold 5, 3, 5. Ascending is 1, 0, 2 and plain reversal gives 2, 0, 1;
    // turning the run of fives round gives 0, 2, 1.
    auto runStart = reversed.begin();
    for (auto it = reversed.begin(); it != reversed.end(); ++it) {
        // Values only fall from here on, so a smaller one ends the run.
        if (sortsBefore(column, rows[*it], rows[*runStart])) {
            std::reverse(runStart, it);
            runStart = it;
        }
    }
    // No smaller value follows the last run, so it is turned here; with no rows this does nothing.
    std::reverse(runStart, reversed.end());
    return reversed;
}

}  // namespace

HistorySnapshot makeHistorySnapshot(std::vector<LogRow> rows) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const LogRow& a, const LogRow& b) { return a.executedAt > b.executedAt; });
    auto ascending = std::make_shared<std::array<HistorySnapshot::Order, logColumnCount>>();
    auto descending = std::make_shared<std::array<HistorySnapshot::Order, logColumnCount>>();
    {
        // Leaving this scope joins the threads. They only read the rows and each writes to its own
        // slots, so no lock is needed, but the rows may be moved away only afterwards.
        std::vector<std::jthread> sorters;
        for (int c = 0; c < logColumnCount; ++c) {
            const auto column = static_cast<LogColumn>(c);
            if (!isSortable(column)) {
                continue;
            }
            const auto slot = static_cast<std::size_t>(c);
            sorters.emplace_back([&rows, column, &order = (*ascending)[slot], &reversed = (*descending)[slot]] {
                order.resize(rows.size());
                std::iota(order.begin(), order.end(), 0U);
                std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
                    return sortsBefore(column, rows[a], rows[b]);
                });
                reversed = reversedKeepingTies(order, rows, column);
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
    snapshot.descending = std::move(descending);
    return snapshot;
}

}  // namespace tolvane::views
