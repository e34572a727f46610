/*
 * Reads the history straight from the store file, and deletes it through a model context. Reading
 * opens its own read-only connection and needs only a path and a stop token, so it can run on a
 * HistoryLoader worker.
 */
#include "views/info/HistoryStore.h"

#include "models/CompressionLog.h"
#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/SqliteDatabase.h"

#include <chrono>

namespace tolvane::views {

std::vector<LogRow> readHistoryRows(const std::filesystem::path& storeURL, std::stop_token stop) {
    models::Database db(storeURL, models::Database::OpenMode::readOnly);
    // Entries of the same time come with the highest pk first, an order the stable sort in
    // makeHistorySnapshot keeps.
    models::Statement& statement = db.cached(
        "SELECT id, executedAt, operation, targetPath, sizeBefore, sizeAfter, algorithm, durationMs, success, "
        "errorMessage FROM CompressionLog ORDER BY executedAt DESC, pk DESC");
    std::vector<LogRow> rows;
    while (statement.step()) {
        // Asks at 0, 1024, 2048 rows and so on. A stop returns the rows read so far and does not
        // throw.
        if (rows.size() % 1024 == 0 && stop.stop_requested()) {
            break;
        }
        LogRow row;
        row.id = statement.textColumn(0);
        // The store holds nanoseconds; the cast cuts off what a coarser system clock cannot hold.
        row.executedAt =
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::nanoseconds(statement.intColumn(1))));
        row.operation = statement.textColumn(2);
        row.targetPath = statement.textColumn(3);
        row.sizeBefore = statement.intColumn(4);
        row.sizeAfter = statement.intColumn(5);
        row.algorithm = statement.textColumn(6);
        row.durationMs = statement.intColumn(7);
        row.success = statement.intColumn(8) != 0;
        row.errorMessage = statement.optionalTextColumn(9);
        rows.push_back(std::move(row));
    }
    statement.reset();
    return rows;
}

void deleteAllHistory(models::ModelContainer& container) {
    models::ModelContext unitOfWork(container);
    // Removals are only pending until save(), so the history goes as one unit.
    for (const auto& entry : unitOfWork.fetch<models::CompressionLog>()) {
        unitOfWork.remove(entry);
    }
    // A failing save throws; the context and its pending deletes end here.
    unitOfWork.save();
}

}  // namespace tolvane::views
