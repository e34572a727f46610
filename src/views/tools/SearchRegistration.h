#pragma once
// Registers the files picked in the condition search's results, in one
// batch, and sums up the outcome. QtCore only.

#include <QString>

#include <filesystem>
#include <vector>

namespace tolvane::models {
class ModelContext;
}

namespace tolvane::views {

struct SearchRegistrationSummary {
    int registered = 0;
    int skipped = 0;  // already registered, inside a registered folder, or failed

    // "登録: 1 件、スキップ: 2 件".
    [[nodiscard]] QString text() const;
    friend bool operator==(const SearchRegistrationSummary&, const SearchRegistrationSummary&) = default;
};

// Each file as a file without subfolders: the registered items are read and
// resolved once and the store saved once for all of them. A file that
// cannot be registered counts as skipped; its error is logged (category
// "data", error level) and not shown. Runs on the context's thread.
[[nodiscard]] SearchRegistrationSummary registerSearchResults(const std::vector<std::filesystem::path>& files,
                                                              models::ModelContext& context);

}  // namespace tolvane::views
