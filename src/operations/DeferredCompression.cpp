/*
 * Answers the questions a postponed compress request raises, from the arguments alone and with no
 * state kept between calls. waitingFolderRows finds the rows that force a wait, nextFolderID and
 * remainingFolderIDs work on the list of folders still to scan, and allFoldersScanned tells when
 * the wait can end.
 */
#include "operations/DeferredCompression.h"

#include "scanning/FolderScanQueue.h"

#include <algorithm>

namespace tolvane::operations {

using scanning::DisplayRow;

std::optional<std::vector<DisplayRow>> DeferredCompression::waitingFolderRows(
    const std::vector<DisplayRow>& rows, const std::optional<std::string>& scanningID) {
    std::vector<DisplayRow> waiting;
    for (const DisplayRow& row : rows) {
        if (row.kind() == DisplayRow::DisplayKind::file) {
            continue;
        }
        const std::optional<scanning::FolderAggregate>& aggregate = row.folderAggregate();
        // The missing-aggregate test must precede the count test, which dereferences it. With 40
        // of 100 files inspected the folder waits; with 100 of 100, or an empty folder's 0 of 0,
        // it does not, unless it is the one being scanned.
        if (row.registeredItemID() == scanningID || !aggregate || aggregate->inspectedCount() < aggregate->totalCount) {
            waiting.push_back(row);
        }
    }
    if (waiting.empty()) {
        return std::nullopt;
    }
    return waiting;
}

std::vector<std::string> DeferredCompression::remainingFolderIDs(const std::vector<std::string>& ids,
                                                                 const std::set<std::string>& excluded) {
    std::vector<std::string> remaining;
    std::copy_if(ids.begin(), ids.end(), std::back_inserter(remaining),
                 [&](const std::string& id) { return !excluded.contains(id); });
    return remaining;
}

bool DeferredCompression::allFoldersScanned(const std::set<std::string>& ids,
                                            const std::map<std::string, scanning::FolderScanState>& states) {
    return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
        const auto found = states.find(id);
        // An identifier with no entry in the map counts as not scanned, so a folder unknown to the
        // map keeps the request waiting.
        return found != states.end() && found->second == scanning::FolderScanState::scanned;
    });
}

std::optional<std::string> DeferredCompression::nextFolderID(const std::vector<std::string>& pending,
                                                             const std::vector<std::string>& priority) {
    // The scan queue picks its next folder by the same rule.
    return scanning::nextPendingFolderID(pending, priority);
}

}  // namespace tolvane::operations
