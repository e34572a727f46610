#pragma once
// How far a folder row has been scanned, for its name cell and for
// compression that waits until folders are scanned.

#include <optional>
#include <string>

namespace tolvane::scanning {

class DisplayRow;

enum class FolderScanState { unscanned, scanning, scanned };

// Nothing for a file row. `scanning` when the row's registered item is the
// folder the running scan is loading (`scanningFolderID`, UUID text);
// otherwise `unscanned` without an aggregate, else `scanned` once every
// file has a result and `scanning` before.
[[nodiscard]] std::optional<FolderScanState> folderScanState(const DisplayRow& row,
                                                             const std::optional<std::string>& scanningFolderID);

}  // namespace tolvane::scanning
