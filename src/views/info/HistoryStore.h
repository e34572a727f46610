#pragma once
// The history-log window's access to the stored history entries.

#include "views/info/LogRow.h"

#include <filesystem>
#include <stop_token>
#include <vector>

namespace tolvane::models {
class ModelContainer;
}

namespace tolvane::views {

// Every history entry of the store file at `storeURL`, newest first (entries
// of the same time: the later stored first), read on a read-only connection of
// its own, so any thread may call it while the window's connection writes.
// Returns what was read so far once `stop` is requested. Throws
// models::StoreError when the store cannot be opened or read.
[[nodiscard]] std::vector<LogRow> readHistoryRows(const std::filesystem::path& storeURL, std::stop_token stop = {});

// Deletes every history entry, and nothing else, in a unit of work of its
// own: on failure it throws models::StoreError and leaves no change pending
// anywhere, so the store and every context still hold every entry.
// Thread of the container.
void deleteAllHistory(models::ModelContainer& container);

}  // namespace tolvane::views
