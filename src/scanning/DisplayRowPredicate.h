#pragma once
// The table's filters and search text as a set of tests on rows. Rows
// without an inspection result pass every status and size filter. Built
// fresh for each use; a value, usable on any thread as long as its lookup
// is.

#include "scanning/FileStatusEntry.h"
#include "scanning/ListFilters.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tolvane::scanning {

class DisplayRowPredicate {
public:
    // The entry of a row identifier; `notInspected` when none is stored.
    using CacheLookup = std::function<FileStatusEntry(std::string_view id)>;

    DisplayRowPredicate(KindFilter kindFilter, CompressionStatusFilter statusFilter, SizeRangeFilter sizeFilter,
                        std::int64_t minStars, std::string searchQuery, CacheLookup cacheLookup = {});

    [[nodiscard]] KindFilter kindFilter() const { return m_kindFilter; }
    [[nodiscard]] CompressionStatusFilter statusFilter() const { return m_statusFilter; }
    [[nodiscard]] SizeRangeFilter sizeFilter() const { return m_sizeFilter; }
    [[nodiscard]] std::int64_t minStars() const { return m_minStars; }
    // UTF-8 text; empty means none.
    [[nodiscard]] const std::string& searchQuery() const { return m_searchQuery; }
    // The entry of `id` through the lookup (`notInspected` without one).
    [[nodiscard]] FileStatusEntry lookup(std::string_view id) const;

    // Whether any filter or a search text (even one blank) is set.
    [[nodiscard]] bool isActive() const;
    [[nodiscard]] bool statusMatches(const FileStatusEntry& entry) const;
    // True for `all`, for an entry that is not loaded, else the bucket test
    // of the entry's logical size.
    [[nodiscard]] bool sizeMatches(const FileStatusEntry& entry) const;
    // The name test: `displayName` (UTF-8) contains the search text,
    // ignoring letter case; an empty search text passes every name.
    [[nodiscard]] bool nameMatches(std::string_view displayName) const;
    // The star test: no minimum (0 or less), or at least that many stars.
    [[nodiscard]] bool starsMatch(std::int64_t stars) const { return m_minStars <= 0 || stars >= m_minStars; }

private:
    KindFilter m_kindFilter;
    CompressionStatusFilter m_statusFilter;
    SizeRangeFilter m_sizeFilter;
    std::int64_t m_minStars;
    std::string m_searchQuery;
    CacheLookup m_cacheLookup;
    // Prepared once for the name test: the query lower-cased when it is
    // ASCII (names in ASCII are then searched without conversion), and as
    // text for everything else.
    bool m_queryIsAscii = true;
    std::string m_asciiQuery;
    QString m_query;
};

}  // namespace tolvane::scanning
