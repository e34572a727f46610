/*
 * Derives a folder row's scan state from the running scan's folder first and the row's inspection
 * counts second.
 */
#include "scanning/FolderScanState.h"

#include "scanning/DisplayRow.h"

namespace tolvane::scanning {

std::optional<FolderScanState> folderScanState(const DisplayRow& row,
                                               const std::optional<std::string>& scanningFolderID) {
    if (row.kind() == DisplayRow::DisplayKind::file) {
        return std::nullopt;
    }
    if (row.registeredItemID() && scanningFolderID && *row.registeredItemID() == *scanningFolderID) {
        return FolderScanState::scanning;
    }
    const auto& aggregate = row.folderAggregate();
    if (!aggregate) {
        return FolderScanState::unscanned;
    }
    // An empty folder counts as scanned, since 0 >= 0; with 2 of 5 files inspected it is still
    // scanning.
    return aggregate->inspectedCount() >= aggregate->totalCount ? FolderScanState::scanned : FolderScanState::scanning;
}

}  // namespace tolvane::scanning
