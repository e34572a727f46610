#pragma once
// The store figures of the About sheet's statistics: how many places are
// registered, how many history entries exist and the total saved, by the
// same rule as the history window's footer.

#include <cstdint>

namespace tolvane::models {
class Database;
}

namespace tolvane::views {

struct AboutStatistics {
    std::int64_t registeredCount = 0;
    std::int64_t logCount = 0;
    std::int64_t totalSaved = 0;

    bool operator==(const AboutStatistics&) const = default;

    // One statement, so the three figures come from one state of the store;
    // only the entries that can add to the total are fetched. Throws
    // models::StoreError when the store cannot be read.
    [[nodiscard]] static AboutStatistics read(models::Database& db);
};

}  // namespace tolvane::views
