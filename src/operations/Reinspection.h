#pragma once
// Inspecting a run's files again once the run is done, so the table shows
// their new state. The inspection runs off the GUI thread; its result is
// one list for one cache apply (one version step, one recomputation).

#include "scanning/DisplayRow.h"
#include "scanning/FileStatusCache.h"

#include <cstdint>
#include <functional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace tolvane::compression {
class PlaceRoot;
}

namespace tolvane::operations {

// Inspects every row with `workers` (held to 2..8) threads over contiguous
// chunks; each result is stamped when its inspection begins. A file found
// uncompressed whose row is in `incompressibleRowIDs` is entered as
// incompressible (this run found it would not shrink), unless the row is a
// registered item (a file registered on its own). A missing file gives
// `notFound`, any other failure an `error` entry with its text. Blocks; any
// thread. `stop` is for shutting down only: a run's re-inspection covers
// every row, cancelled or not. A row for which `placeOf` gives a place is
// reached from the place's folder without following a link.
[[nodiscard]] std::vector<scanning::FileStatusCache::Update> reinspectRows(
    const std::vector<scanning::DisplayRow>& rows, std::int64_t workers,
    const std::set<std::string>& incompressibleRowIDs, std::stop_token stop = {},
    const std::function<const compression::PlaceRoot*(std::string_view rowID)>& placeOf = {});

}  // namespace tolvane::operations
