#pragma once
// Text files written for a window-run benchmark, as the file rows a run takes.

#include "common/TextFiles.h"
#include "scanning/DisplayRow.h"

namespace tolvane::bench {

inline std::vector<scanning::DisplayRow> writeTextFileRows(const std::filesystem::path& folder, int files,
                                                           std::size_t bytes, unsigned seed) {
    std::vector<scanning::DisplayRow> rows;
    for (const std::filesystem::path& path : writeTextFiles(folder, files, bytes, seed)) {
        scanning::DisplayRow::Fields fields;
        fields.id = "child-ITEM-" + path.string();
        fields.displayName = path.filename().string();
        fields.url = path.string();
        fields.logicalSize = bytes;
        rows.emplace_back(fields);
    }
    return rows;
}

}  // namespace tolvane::bench
