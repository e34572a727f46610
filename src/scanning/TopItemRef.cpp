/*
 * Turns a registered item into a plain value with its row identifier, location and stars. The
 * location is resolved first, because both the path and the stars depend on whether that succeeds.
 * Row identifiers share one UUID normalisation, so they agree for one item.
 */
#include "scanning/TopItemRef.h"

#include "compression/ExtensionCategory.h"
#include "models/RegisteredItem.h"
#include "models/Uuid.h"
#include "scanning/ResolvedLocations.h"

namespace tolvane::scanning {

namespace {

// When no standard form comes back, the text is used as it stands.
std::string standardID(std::string_view itemID) {
    return models::standardUuidText(itemID).value_or(std::string(itemID));
}

}  // namespace

std::string unresolvedPath(std::string_view displayName) {
    return "/__unresolved__/" + std::string(displayName);
}

std::string registeredRowID(std::string_view itemID) {
    return "registered-" + standardID(itemID);
}

std::string childRowID(std::string_view itemID, std::string_view path) {
    std::string id = "child-" + standardID(itemID);
    id += '-';
    id += path;
    return id;
}

std::string_view pathExtension(std::string_view path) {
    // The folder part is cut off first: in "/a.b/c" the last dot would otherwise yield "b/c".
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
        return {};
    }
    return name.substr(dot + 1);
}

TopItemRef TopItemRef::fromItem(const models::RegisteredItem& item) {
    TopItemRef ref;
    ref.kind = item.kind();
    const auto resolved = resolvedURL(item);
    ref.url = resolved ? *resolved : unresolvedPath(item.displayName());
    // An unresolved path ends in the display name, whose extension must not earn stars.
    if (ref.kind == "file" && resolved) {
        ref.stars = compression::stars(compression::classify(pathExtension(ref.url)));
    }
    ref.itemID = standardID(item.id());
    ref.id = "registered-" + ref.itemID;
    ref.displayName = item.displayName();
    return ref;
}

}  // namespace tolvane::scanning
