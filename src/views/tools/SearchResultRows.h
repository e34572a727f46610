#pragma once
// The rows of the condition search's result table: the found files in a
// sort order, and the texts of their cells. QtCore only.

#include "registration/SearchCriteria.h"

#include <QString>

#include <cstdint>
#include <string_view>
#include <vector>

namespace tolvane::views {

class SearchResultRows {
public:
    enum class Column { name, path, size, modified, stars };
    static constexpr int columnCount = 5;

    struct SortKey {
        Column column = Column::size;
        bool ascending = false;
        friend bool operator==(const SortKey&, const SortKey&) = default;
    };

    // Shows `files` (which must outlive the rows or the next reset) in the
    // current sort order. Sorting runs here and in sort() only, never per
    // cell drawn; names and folders are compared as prepared byte views.
    void reset(const std::vector<registration::FileCandidate>* files);
    void sort(SortKey key);

    [[nodiscard]] SortKey sortKey() const { return m_key; }
    [[nodiscard]] std::size_t size() const { return m_order.size(); }
    [[nodiscard]] const registration::FileCandidate& at(std::size_t row) const { return (*m_files)[m_order[row]]; }
    // Where each file of `files` sits now: the permutation applied.
    [[nodiscard]] const std::vector<std::uint32_t>& order() const { return m_order; }

    [[nodiscard]] static QString title(Column column);
    // The last path component and the parent folder's path, as bytes.
    [[nodiscard]] static std::string_view name(const registration::FileCandidate& file);
    [[nodiscard]] static std::string_view parentPath(const registration::FileCandidate& file);
    [[nodiscard]] static int stars(const registration::FileCandidate& file);
    // The cell's text (a path decoded for display only).
    [[nodiscard]] static QString text(const registration::FileCandidate& file, Column column);
    // The tooltip's plain text: the full path, the category; else empty.
    [[nodiscard]] static QString toolTip(const registration::FileCandidate& file, Column column);

private:
    const std::vector<registration::FileCandidate>* m_files = nullptr;
    std::vector<std::uint32_t> m_order;
    SortKey m_key;
};

}  // namespace tolvane::views
