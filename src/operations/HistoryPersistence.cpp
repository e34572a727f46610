/*
 * Moves what a run has gathered in its progress object into the store, and deletes old history
 * rows. persistBulk queues inserts and removals in the context and ends with a single save, so
 * history and incompressible records are written together or rolled back together. The progress
 * lists are emptied as they are handed over, before the outcome of the save is known. pruneLogs
 * works on the stored rows alone and does its own save.
 */
#include "operations/HistoryPersistence.h"

#include "models/CompressionLog.h"
#include "models/IncompressibleFile.h"
#include "models/ModelContext.h"
#include "models/Uuid.h"
#include "support/Log.h"

#include <QDateTime>

#include <exception>
#include <memory>
#include <utility>

namespace tolvane::operations {

using support::dataLog;

namespace {

// Builds a filter on the target path with one value per path, so a single fetch can cover the
// whole set.
models::FetchDescriptor<models::IncompressibleFile> incompressiblePathsPredicate(const std::set<std::string>& paths) {
    models::FetchDescriptor<models::IncompressibleFile> descriptor;
    descriptor.filterField = models::IncompressibleFile::Field::targetPath;
    for (const std::string& path : paths) {
        descriptor.filterValues.emplace_back(path);
    }
    return descriptor;
}

}  // namespace

// Only gathers the pairs and hands them over together; the caller must save the context
// afterwards.
void persistPendingIncompressible(const std::vector<OperationProgress::PendingIncompressible>& entries,
                                  models::ModelContext& context) {
    std::vector<models::IncompressibleFile::PathAndSize> pairs;
    pairs.reserve(entries.size());
    for (const auto& entry : entries) {
        pairs.emplace_back(entry.path, entry.size);
    }
    models::IncompressibleFile::record(pairs, context);
}

std::optional<std::string> persistBulk(OperationProgress& progress, models::ModelContext& context) {
    const RecentBuffer<OperationProgress::PendingLog>& buffer = progress.pendingLogBuffer();
    const std::int64_t capacity = buffer.capacity();
    const std::int64_t totalAppended = buffer.totalAppended();
    // True only when more entries were appended than the buffer can hold: with a capacity of 100,
    // 130 appended gives 30 dropped, while 40 appended gives 40 - 40 = 0 and no message.
    if (totalAppended - std::min(capacity, totalAppended) > 0) {
        dataLog.info("bulk logs over retention limit: kept=%{public}ld dropped=%{public}ld", capacity,
                     totalAppended - capacity);
    }
    // Each row gets its identifier here, at insertion; the buffered entries carry none.
    for (const OperationProgress::PendingLog& pending : buffer.newest()) {
        context.insert(std::make_shared<models::CompressionLog>(models::CompressionLogFields{
            models::makeUuid(), pending.executedAt, pending.operation, pending.targetPath, pending.sizeBefore,
            pending.sizeAfter, pending.algorithm, pending.durationMs, pending.success, pending.errorMessage}));
    }
    progress.clearPendingLogs();

    // Runs before this run's incompressible files are recorded, so the fetch cannot return, and
    // the loop cannot remove, a record that is only about to be added.
    if (!progress.clearedIncompressiblePaths().empty()) {
        try {
            for (const auto& record :
                 context.fetch(incompressiblePathsPredicate(progress.clearedIncompressiblePaths()))) {
                context.remove(record);
            }
        } catch (const std::exception&) {
            // The records stay; a later run that changes the file clears them.
        }
    }
    // Emptied even after a failed fetch, so the next call does not start with this run's paths.
    progress.setClearedIncompressiblePaths({});

    persistPendingIncompressible(progress.pendingIncompressibleEntries(), context);
    progress.setPendingIncompressibleEntries({});

    try {
        context.save();
    } catch (const std::exception& error) {
        dataLog.error("bulk persistence save failed: %{public}s", error.what());
        // Nothing is retried: left pending, the rows would fail every later
        // save of the window (a registration, a pruning) along with them.
        context.rollback();
        return std::string(error.what());
    }
    return std::nullopt;
}

// Applies both limits in one pass over the rows, newest first. A failed fetch ends the call before
// anything is removed.
void pruneLogs(models::ModelContext& context, const HistoryRetention& retention,
               std::chrono::system_clock::time_point now) {
    // Calendar days in local time, so a change of daylight saving time
    // moves the cutoff with the wall clock.
    const auto nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const QDateTime cutoffTime = QDateTime::fromMSecsSinceEpoch(nowMs).addDays(-retention.days);
    // If the date arithmetic leaves Qt's valid range, the cutoff becomes the earliest time point.
    // No row is older than that, so only the count limit applies.
    const auto cutoff =
        cutoffTime.isValid()
            ? std::chrono::system_clock::time_point(std::chrono::milliseconds(cutoffTime.toMSecsSinceEpoch()))
            : std::chrono::system_clock::time_point::min();

    std::vector<std::shared_ptr<models::CompressionLog>> rows;
    try {
        models::FetchDescriptor<models::CompressionLog> newestFirst;
        newestFirst.sortField = models::CompressionLog::Field::executedAt;
        // The count limit depends on this order: rows met first are kept, so any other order would
        // delete recent entries and keep old ones.
        newestFirst.order = models::SortOrder::reverse;
        rows = context.fetch(newestFirst);
    } catch (const std::exception& error) {
        dataLog.error("pruneLogs fetch failed: %{public}s", error.what());
        return;
    }

    std::int64_t deleted = 0;
    std::int64_t kept = 0;
    for (const auto& row : rows) {
        // Only kept rows are counted. With a limit of 100 and 130 rows inside the age limit, the
        // first 100 stay and the 30 oldest go.
        if (row->executedAt() < cutoff || kept >= retention.maxCount) {
            context.remove(row);
            ++deleted;
        } else {
            ++kept;
        }
    }
    if (deleted == 0) {
        return;
    }
    try {
        context.save();
    } catch (const std::exception& error) {
        dataLog.error("pruneLogs save failed: %{public}s", error.what());
    }
}

}  // namespace tolvane::operations
