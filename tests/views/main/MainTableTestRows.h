/*
 * Builds row lists with predictable identifiers, so a test can name a row by its number. makeRows
 * puts its files into a folder row at index 0 and appends top-level files, whose identifiers come
 * from topID.
 */
#pragma once
// Rows for the main table's tests: one registered folder with files, then
// single top-level files.

#include "scanning/DisplayRow.h"
#include "scanning/ScanningTestValues.h"

#include <cstdio>
#include <memory>
#include <string>

namespace tolvane::views {

inline const std::string folderID = "AAAAAAAA-0000-4000-8000-000000000001";

inline scanning::DisplayRow folder(const std::string& itemID, const std::string& path, scanning::DisplayRows children) {
    scanning::DisplayRow::Fields fields;
    fields.id = "registered-" + itemID;
    // "/d" gives "d"; a path without a slash is kept whole, because npos + 1 wraps to 0.
    fields.displayName = path.substr(path.rfind('/') + 1);
    fields.kind = scanning::DisplayRow::DisplayKind::folder;
    fields.url = path;
    fields.registeredItemID = itemID;
    fields.children = std::make_shared<const scanning::DisplayRows>(std::move(children));
    return scanning::DisplayRow(fields);
}

inline std::string topID(int i) {
    // The text has 36 characters for a non-negative number, so it fits with its terminator.
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "BBBBBBBB-0000-4000-8000-%012d", i);
    return buffer;
}

// One folder with `files` files, then `tops` single files.
inline scanning::SharedDisplayRows makeRows(int files, int tops, const std::string& prefix = "/d/f") {
    scanning::DisplayRows children;
    for (int i = 0; i < files; ++i) {
        children.push_back(scanning::testvalues::fileRow(folderID, prefix + std::to_string(i), 5000));
    }
    scanning::DisplayRows rows{folder(folderID, "/d", std::move(children))};
    for (int i = 0; i < tops; ++i) {
        auto fields = scanning::testvalues::fileRow(topID(i), "/t/file" + std::to_string(i), 5000).fields();
        // Replaces the identifier from fileRow with the registered form that folder also uses.
        fields.id = "registered-" + topID(i);
        fields.registeredItemID = topID(i);
        rows.emplace_back(fields);
    }
    return std::make_shared<const scanning::DisplayRows>(std::move(rows));
}

}  // namespace tolvane::views
