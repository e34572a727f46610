#pragma once
// Writing a run's buffered history and incompressible records to the store
// in one transaction, and trimming the history by age and count.
// GUI thread: the store's main context lives there.

#include "operations/HistoryRetention.h"
#include "operations/OperationProgress.h"

#include <chrono>
#include <optional>
#include <set>
#include <string>

namespace tolvane::models {
class ModelContext;
}

namespace tolvane::operations {

// Inserts the buffer's newest entries as history rows (oldest first),
// clears the buffer, deletes the incompressible records of files that were
// changed successfully, records the files found incompressible, empties
// those lists and saves once. Returns the failure's description when the
// save failed (also logged); the buffers are emptied either way.
std::optional<std::string> persistBulk(OperationProgress& progress, models::ModelContext& context);

// Records `entries` as incompressible files, without saving.
void persistPendingIncompressible(const std::vector<OperationProgress::PendingIncompressible>& entries,
                                  models::ModelContext& context);

// Deletes history rows older than `retention.days` calendar days before
// `now`, then all but the newest `retention.maxCount`; saves only when
// something was deleted. Failures are logged, never thrown.
void pruneLogs(models::ModelContext& context, const HistoryRetention& retention,
               std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace tolvane::operations
