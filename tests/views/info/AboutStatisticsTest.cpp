// The About sheet's store figures against a real store file.

#include "views/info/AboutStatistics.h"

#include "models/ModelContainer.h"
#include "models/SqliteDatabase.h"
#include "support/ScratchDirectory.h"
#include "views/info/HistoryTotals.h"
#include "views/info/LogRow.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tolvane::views {
namespace {

// Writes straight to the table, past the model layer. All rows share the id 'x', and the operation
// is pasted in unescaped, so it must hold no quote.
void addEntry(models::Database& db, const LogRow& row) {
    const std::string sql =
        "INSERT INTO CompressionLog (id, executedAt, operation, targetPath, sizeBefore, sizeAfter, "
        "algorithm, durationMs, success) VALUES ('x', 0, '" +
        row.operation + "', '/p', " + std::to_string(row.sizeBefore) + ", " + std::to_string(row.sizeAfter) +
        ", 'LZFSE', 1, " + (row.success ? "1" : "0") + ")";
    db.execute(sql.c_str());
}

LogRow entry(std::string operation, std::int64_t before, std::int64_t after, bool success = true) {
    LogRow row;
    row.operation = std::move(operation);
    row.sizeBefore = before;
    row.sizeAfter = after;
    row.success = success;
    return row;
}

// An empty store must read as the default value. After that the SQL total is held against
// totalSaved, so the sheet and the history window cannot drift apart.
TEST(AboutStatisticsTest, CountsAndTotalFollowTheHistoryWindowsRule) {
    const testsupport::ScratchDirectory scratch;
    const auto container = models::makeModelContainer(scratch / "store.sqlite");
    models::Database& db = container->database();
    EXPECT_EQ(AboutStatistics::read(db), AboutStatistics{});

    // Each row tries one condition: another operation, a failed run, a file that grew, a plain
    // saving, no change, different letter case, and the largest possible saving.
    const std::vector<LogRow> rows = {
        entry("decompress", 9000, 100),
        entry("compress", 9000, 100, false),
        entry("compress", 100, 900),
        entry("compress", 5000, 1000),
        entry("compress", 700, 700),
        entry("Compress", 9000, 1),
        entry("compress", std::numeric_limits<std::int64_t>::max(), 0),
    };
    std::int64_t expected = 0;
    for (std::size_t n = 0; n < rows.size(); ++n) {
        addEntry(db, rows[n]);
        // Compared after each insert over the rows so far, so a mismatch names the row that caused
        // it.
        expected = totalSaved(std::span<const LogRow>(rows.data(), n + 1));
        EXPECT_EQ(AboutStatistics::read(db).totalSaved, expected) << n;
    }
    db.execute(
        "INSERT INTO RegisteredItem (id, bookmark, kind, includeSubfolders, registeredAt, displayName) "
        "VALUES ('r', x'00', 'folder', 1, 0, 'a'), ('s', x'00', 'file', 0, 0, 'b')");
    // The log count takes in all seven rows, also those that save nothing.
    const AboutStatistics figures = AboutStatistics::read(db);
    EXPECT_EQ(figures.registeredCount, 2);
    EXPECT_EQ(figures.logCount, static_cast<std::int64_t>(rows.size()));
    // The last row alone saves the largest 64-bit value, so adding any earlier saving would
    // overflow; the total must stop at that maximum.
    EXPECT_EQ(figures.totalSaved, std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace tolvane::views
