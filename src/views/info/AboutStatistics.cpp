#include "views/info/AboutStatistics.h"

#include "models/SqliteDatabase.h"
#include "views/info/HistoryTotals.h"
#include "views/info/LogRow.h"

#include <limits>
#include <span>

namespace tolvane::views {

AboutStatistics AboutStatistics::read(models::Database& db) {
    // The row marked 1 carries the two counts; every other row is a
    // successful entry of the bound operation with its two sizes. No order
    // is asked for: sorting would cost more than the whole reading.
    models::Statement& statement = db.cached(
        "SELECT (SELECT COUNT(*) FROM RegisteredItem), (SELECT COUNT(*) FROM CompressionLog), 1 "
        "UNION ALL SELECT sizeBefore, sizeAfter, 0 FROM CompressionLog WHERE success = 1 AND operation = ?1");
    statement.bindText(1, "compress");
    AboutStatistics result;
    // One entry reused for every row: the helper that decides what an entry
    // adds is the history window's own.
    LogRow entry;
    entry.operation = "compress";
    entry.success = true;
    while (statement.step()) {
        if (statement.intColumn(2) == 1) {
            result.registeredCount = statement.intColumn(0);
            result.logCount = statement.intColumn(1);
            continue;
        }
        entry.sizeBefore = statement.intColumn(0);
        entry.sizeAfter = statement.intColumn(1);
        const std::int64_t saved = views::totalSaved(std::span<const LogRow>(&entry, 1));
        if (__builtin_add_overflow(result.totalSaved, saved, &result.totalSaved)) {
            result.totalSaved = std::numeric_limits<std::int64_t>::max();
        }
    }
    statement.reset();
    return result;
}

}  // namespace tolvane::views
