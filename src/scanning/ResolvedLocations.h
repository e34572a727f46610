#pragma once
// The resolved location of each registered item's bookmark, remembered for
// the life of the process so the table's per-refresh item references do
// not resolve bookmarks again. GUI thread only.

#include <optional>
#include <string>

namespace tolvane::models {
class RegisteredItem;
}

namespace tolvane::scanning {

// The item's location (path bytes): the remembered one, else its bookmark
// resolved (a stale bookmark is used as it is) and remembered. Nothing when
// resolution fails; nothing is remembered then, so the next call tries
// again. Starts no security-scoped access.
[[nodiscard]] std::optional<std::string> resolvedURL(const models::RegisteredItem& item);

// Forgets every remembered location (the full refresh).
void clearResolvedURLCache();

}  // namespace tolvane::scanning
