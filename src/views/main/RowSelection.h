#pragma once
// The main table's selection: a set of row identifiers that also stores
// "every row of this list" as one mark on the shared list, so selecting or
// clearing a 200,000-row folder, counting it and handing it to the window's
// model cost a few operations per list instead of one per row.
//
// A value with shared state, copied on write: a copy handed to another
// object is a snapshot that later changes to the original do not reach, and
// costs one reference count. Not thread-safe (a mark builds its lookup index
// on first use): GUI thread only.
//
// Row identifiers are unique in the table and a file row's identifier names
// its folder, so lists shown under different parents never share an
// identifier; a mark is kept per parent (its row identifier, "" for the top
// level). Rows of another list under the same parent (a search result, a new
// scan result) are looked up in the marked list by identifier.

#include "scanning/DisplayRow.h"
#include "scanning/StatusEntries.h"
#include "views/main/RowID.h"

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::views {

class RowSelection {
public:
    // Rows [first, last] of a list.
    using Run = std::pair<int, int>;

    RowSelection() = default;
    RowSelection(RowIDSet ids);                      // NOLINT(google-explicit-constructor): a set of ids is a selection
    RowSelection(std::initializer_list<RowID> ids);  // NOLINT(google-explicit-constructor)

    [[nodiscard]] std::size_t size() const;
    [[nodiscard]] bool empty() const { return size() == 0; }
    [[nodiscard]] bool contains(const scanning::HashedStatusKey& key) const;
    [[nodiscard]] bool contains(std::string_view id) const { return contains({id, scanning::statusKeyHash(id)}); }
    // Whether `row`, read from `list`, is selected: no lookup when `list` is
    // the marked list of its parent.
    [[nodiscard]] bool contains(const scanning::DisplayRow& row, const scanning::DisplayRows& list) const;
    // Every identifier once, in no particular order (one per row: for
    // actions, not for each change).
    void forEach(const std::function<void(const RowID&)>& fn) const;
    [[nodiscard]] RowIDSet ids() const;
    // Both hold the same state: no change since one was copied from the other.
    [[nodiscard]] bool isSameSnapshot(const RowSelection& other) const { return m_state == other.m_state; }
    // The same identifiers (one lookup per identifier).
    friend bool operator==(const RowSelection& a, const RowSelection& b);

    // The list marked whole under `parentID` (null when none), and how many
    // of its rows are deselected again.
    [[nodiscard]] const scanning::SharedDisplayRows* markedList(std::string_view parentID) const;
    [[nodiscard]] std::size_t excludedCount(std::string_view parentID) const;

    // One row of `list` (shown under `parentID`) selected or deselected.
    void insert(const scanning::DisplayRow& row, const scanning::SharedDisplayRows& list, std::string_view parentID);
    void erase(const scanning::DisplayRow& row, const scanning::SharedDisplayRows& list, std::string_view parentID);
    // Every row of `list` (shown under `parentID`) selected. `selectedRuns`:
    // the rows of `list` selected before, whose identifiers the mark now
    // holds.
    void selectWholeList(const scanning::SharedDisplayRows& list, const std::string& parentID,
                         std::span<const Run> selectedRuns);
    // The rows of the marked list of `parentID` selected now are exactly
    // `runs` (sorted, not overlapping): the mark keeps the rest as
    // exclusions, or gives way to single identifiers when few rows remain.
    void setMarkedRuns(std::string_view parentID, std::span<const Run> runs);
    // `to` holds the identifiers of `from` at the same places: a mark on
    // `from` under `parentID` moves to `to`, the selection unchanged.
    void followList(std::string_view parentID, const scanning::SharedDisplayRows& from,
                    const scanning::SharedDisplayRows& to);

private:
    struct ListIndex;
    struct Mark {
        std::string parentID;
        scanning::SharedDisplayRows list;
        RowIDSet excluded;
        // Position of each identifier of `list`, built on the first lookup
        // of a row from another list.
        mutable std::shared_ptr<const ListIndex> index;
        [[nodiscard]] bool holds(const scanning::HashedStatusKey& key) const;
    };
    struct State {
        RowIDSet ids;  // selected rows outside every marked list
        std::vector<Mark> marks;
    };

    [[nodiscard]] State& mutableState();
    [[nodiscard]] Mark* markOf(std::string_view parentID);
    [[nodiscard]] const Mark* markOf(std::string_view parentID) const;

    std::shared_ptr<State> m_state;
};

}  // namespace tolvane::views
