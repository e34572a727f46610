#pragma once
// A compress request that waits until the folders it names are scanned:
// until then nobody knows which of their files can be compressed. The main
// view holds at most one; these functions decide when a request must wait,
// which folder to scan next, and when the wait is over. Pure functions of
// their arguments. Folder identifiers are registered-item UUID texts.

#include "scanning/DisplayRow.h"
#include "scanning/FolderScanState.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvane::operations {

struct DeferredCompression {
    std::set<std::string> rowIDs;            // the selection to compress
    std::set<std::string> waitingFolderIDs;  // folders whose complete scan it waits for
    std::vector<std::string> folderNames;    // the waiting rows' names, in selection order

    bool operator==(const DeferredCompression&) const = default;

    // The folder rows among `rows` that must be waited for, in order: the
    // folder being scanned, a folder without totals, and a folder some of
    // whose files have no status yet. Nothing (never an empty list) when
    // no row must wait. A folder row without an identifier counts as the
    // scanned one when no scan runs.
    [[nodiscard]] static std::optional<std::vector<scanning::DisplayRow>> waitingFolderRows(
        const std::vector<scanning::DisplayRow>& rows, const std::optional<std::string>& scanningID);

    // The identifiers of `ids` not in `excluded`, in order, repeats kept.
    [[nodiscard]] static std::vector<std::string> remainingFolderIDs(const std::vector<std::string>& ids,
                                                                     const std::set<std::string>& excluded);

    // True when every identifier maps to `scanned` (an empty set: true).
    [[nodiscard]] static bool allFoldersScanned(const std::set<std::string>& ids,
                                                const std::map<std::string, scanning::FolderScanState>& states);

    // The first priority identifier still pending, else the first pending.
    [[nodiscard]] static std::optional<std::string> nextFolderID(const std::vector<std::string>& pending,
                                                                 const std::vector<std::string>& priority);
};

}  // namespace tolvane::operations
