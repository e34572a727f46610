#pragma once
// What the background computation of the table needs of one registered
// item, read on the GUI thread so the computation never touches a stored
// object.

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvane::models {
class RegisteredItem;
}

namespace tolvane::scanning {

struct TopItemRef {
    std::string id;      // "registered-" + itemID
    std::string itemID;  // UUID text, upper case
    std::string kind;    // the stored kind, "file" or "folder"
    std::string displayName;
    // The resolved location (path bytes), or unresolvedPath(displayName).
    std::string url;
    // For a resolved file: the stars of its extension's category; else 0.
    std::int64_t stars = 0;

    // GUI thread (uses resolvedURL()).
    [[nodiscard]] static TopItemRef fromItem(const models::RegisteredItem& item);

    friend bool operator==(const TopItemRef&, const TopItemRef&) = default;
};

// "/__unresolved__/" + display name: the location of an item whose bookmark
// does not resolve; nothing is there.
[[nodiscard]] std::string unresolvedPath(std::string_view displayName);

// "registered-" + the item identifier in its standard upper-case form.
[[nodiscard]] std::string registeredRowID(std::string_view itemID);
// "child-" + the item identifier (upper case) + "-" + the path bytes.
[[nodiscard]] std::string childRowID(std::string_view itemID, std::string_view path);

// The extension of the last component of a path or name ("tar.gz" gives
// "gz"; ".profile" and "name." give none), as bytes.
[[nodiscard]] std::string_view pathExtension(std::string_view path);

}  // namespace tolvane::scanning
