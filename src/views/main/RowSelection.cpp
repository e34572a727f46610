/*
 * Holds a set of selected rows in two forms: single identifiers in ids, and marks that stand for a
 * whole list minus its excluded rows. Selecting a long list thus adds one mark, and size(),
 * contains() and forEach() combine both forms. The state sits behind a shared pointer, and changes
 * go through mutableState(), which copies it first if it has another owner. No row may be selected
 * in both forms at once, since size() adds them up.
 */
#include "views/main/RowSelection.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace tolvane::views {

using scanning::DisplayRow;
using scanning::DisplayRows;
using scanning::HashedStatusKey;

// Open addressing over row positions with the rows' own hashes, 8 bytes a
// slot at most half full: no allocation per row, so a 200,000-row list is
// indexed in a few milliseconds the first time a row of another list is
// looked up. A slot keeps the upper half of its row's hash, so a probe
// touches a row only when that matches; a row copied from this list shares
// its text, so equal text addresses settle the comparison.
struct RowSelection::ListIndex {
    explicit ListIndex(const DisplayRows& rows) : list(rows) {
        // Three rows get 8 slots; five ask for 10 and get 16. A power of two lets a mask pick the
        // slot, and free slots always remain, so the probe loops end.
        const std::size_t size = std::bit_ceil(std::max<std::size_t>(rows.size() * 2, 8));
        mask = size - 1;
        slots.assign(size, 0);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            std::size_t slot = rows[i].idHash() & mask;
            while (slots[slot] != 0) {
                slot = (slot + 1) & mask;
            }
            // The position is stored plus one, so the first row gives 1 and 0 can mean free. It
            // must fit the lower 32 bits, or it would spill into the hash half.
            slots[slot] = tag(rows[i].idHash()) | (i + 1);
        }
    }
    static std::uint64_t tag(std::size_t hash) { return static_cast<std::uint64_t>(hash) & ~positionMask; }
    [[nodiscard]] bool contains(const HashedStatusKey& key) const {
        const std::uint64_t wanted = tag(key.hash);
        for (std::size_t slot = key.hash & mask; slots[slot] != 0; slot = (slot + 1) & mask) {
            if ((slots[slot] & ~positionMask) != wanted) {
                continue;
            }
            const DisplayRow& row = list[(slots[slot] & positionMask) - 1];
            const std::string_view id = row.id();
            // At the same address only the lengths can differ; otherwise the bytes are compared,
            // as equal upper halves do not prove equal identifiers.
            if (id.data() == key.key.data() ? id.size() == key.key.size() : id == key.key) {
                return true;
            }
        }
        return false;
    }
    static constexpr std::uint64_t positionMask = 0xffff'ffffULL;  // position + 1, 0 when free
    const DisplayRows& list;  // kept alive by the mark
    std::size_t mask = 0;
    std::vector<std::uint64_t> slots;
};

namespace {

// Heterogeneous erase arrives only with C++23.
void eraseKey(RowIDSet& set, const HashedStatusKey& key) {
    if (const auto found = set.find(key); found != set.end()) {
        set.erase(found);
    }
}

}  // namespace

bool RowSelection::Mark::holds(const HashedStatusKey& key) const {
    if (!list) {
        return false;
    }
    if (!index) {
        // Built on the first lookup and then kept; copies of the mark made afterwards share it.
        index = std::make_shared<const ListIndex>(*list);
    }
    return index->contains(key);
}

RowSelection::RowSelection(RowIDSet ids) {
    if (!ids.empty()) {
        m_state = std::make_shared<State>();
        m_state->ids = std::move(ids);
    }
}

RowSelection::RowSelection(std::initializer_list<RowID> ids) : RowSelection(RowIDSet(ids.begin(), ids.end())) {}

std::size_t RowSelection::size() const {
    if (!m_state) {
        return 0;
    }
    std::size_t count = m_state->ids.size();
    for (const auto& mark : m_state->marks) {
        // A list of 10 rows with 3 excluded adds 7, without visiting rows. Each excluded entry
        // must therefore be a row of the list.
        count += mark.list->size() - mark.excluded.size();
    }
    return count;
}

bool RowSelection::contains(const HashedStatusKey& key) const {
    if (!m_state) {
        return false;
    }
    if (m_state->ids.contains(key)) {
        return true;
    }
    return std::any_of(m_state->marks.begin(), m_state->marks.end(),
                       [&](const Mark& mark) { return !mark.excluded.contains(key) && mark.holds(key); });
}

bool RowSelection::contains(const DisplayRow& row, const DisplayRows& list) const {
    if (!m_state) {
        return false;
    }
    for (const auto& mark : m_state->marks) {
        // Same list object: the exclusions alone decide, and no index is built.
        if (mark.list.get() == &list) {
            return !mark.excluded.contains(row.statusKey());
        }
    }
    return contains(row.statusKey());
}

void RowSelection::forEach(const std::function<void(const RowID&)>& fn) const {
    if (!m_state) {
        return;
    }
    for (const auto& id : m_state->ids) {
        fn(id);
    }
    for (const auto& mark : m_state->marks) {
        for (const auto& row : *mark.list) {
            if (!mark.excluded.contains(row.statusKey())) {
                // The list is the keeper, so the identifier stays valid if fn stores a copy beyond
                // this selection's life.
                fn(RowID(row, mark.list));
            }
        }
    }
}

RowIDSet RowSelection::ids() const {
    RowIDSet result;
    result.reserve(size());
    forEach([&](const RowID& id) { result.insert(id); });
    return result;
}

bool operator==(const RowSelection& a, const RowSelection& b) {
    if (a.isSameSnapshot(b)) {
        return true;
    }
    if (a.size() != b.size()) {
        return false;
    }
    bool same = true;
    // With equal sizes, finding all of a's rows in b is enough. forEach() cannot be stopped, but
    // after the first miss no more lookups are made.
    a.forEach([&](const RowID& id) { same = same && b.contains(HashedStatusKey{id.view(), id.hash()}); });
    return same;
}

const scanning::SharedDisplayRows* RowSelection::markedList(std::string_view parentID) const {
    const Mark* mark = markOf(parentID);
    return mark == nullptr ? nullptr : &mark->list;
}

std::size_t RowSelection::excludedCount(std::string_view parentID) const {
    const Mark* mark = markOf(parentID);
    return mark == nullptr ? 0 : mark->excluded.size();
}

RowSelection::State& RowSelection::mutableState() {
    if (!m_state) {
        m_state = std::make_shared<State>();
    } else if (m_state.use_count() > 1) {
        // The other owners keep the old state and this selection changes a copy. Mark pointers
        // taken earlier point into the old state, so a mark to be changed is looked up after this
        // call.
        m_state = std::make_shared<State>(*m_state);
    }
    return *m_state;
}

RowSelection::Mark* RowSelection::markOf(std::string_view parentID) {
    if (!m_state) {
        return nullptr;
    }
    const auto found = std::find_if(m_state->marks.begin(), m_state->marks.end(),
                                    [&](const Mark& mark) { return mark.parentID == parentID; });
    return found == m_state->marks.end() ? nullptr : &*found;
}

const RowSelection::Mark* RowSelection::markOf(std::string_view parentID) const {
    return const_cast<RowSelection*>(this)->markOf(parentID);  // NOLINT: same lookup, no change
}

void RowSelection::insert(const DisplayRow& row, const scanning::SharedDisplayRows& list, std::string_view parentID) {
    if (contains(row, *list)) {
        return;
    }
    State& state = mutableState();
    // A row that the parent's mark covers is selected by lifting its exclusion; if it went into
    // ids instead, contains() on the marked list would still answer false. Comparing list pointers
    // first spares the index lookup.
    if (Mark* mark = markOf(parentID); mark != nullptr && (mark->list == list || mark->holds(row.statusKey()))) {
        eraseKey(mark->excluded, row.statusKey());
        return;
    }
    state.ids.emplace(row, list);
}

void RowSelection::erase(const DisplayRow& row, const scanning::SharedDisplayRows& list, std::string_view parentID) {
    if (!contains(row, *list)) {
        return;
    }
    State& state = mutableState();
    if (Mark* mark = markOf(parentID); mark != nullptr && (mark->list == list || mark->holds(row.statusKey()))) {
        // The mark stays and gains an exclusion, so unselecting one row does not expand a long
        // list.
        mark->excluded.emplace(row, list);
        return;
    }
    eraseKey(state.ids, row.statusKey());
}

void RowSelection::selectWholeList(const scanning::SharedDisplayRows& list, const std::string& parentID,
                                   std::span<const Run> selectedRuns) {
    if (!list || list->empty()) {
        return;
    }
    State& state = mutableState();
    if (Mark* mark = markOf(parentID)) {
        if (mark->list == list) {
            mark->excluded.clear();
            return;
        }
        // Another list of this parent stays marked (rows of it may be
        // hidden now); this one's rows join it one by one.
        for (const auto& row : *list) {
            insert(row, list, parentID);
        }
        return;
    }
    const int count = static_cast<int>(list->size());
    // Rows held in ids move under the mark. Runs include both ends and are clamped to the list;
    // they must cover each of its rows found in ids, or size() counts that row twice.
    for (const auto& [first, last] : selectedRuns) {
        for (int r = std::max(first, 0); r <= std::min(last, count - 1); ++r) {
            eraseKey(state.ids, (*list)[static_cast<std::size_t>(r)].statusKey());
        }
    }
    state.marks.push_back(Mark{parentID, list, {}, nullptr});
}

void RowSelection::followList(std::string_view parentID, const scanning::SharedDisplayRows& from,
                              const scanning::SharedDisplayRows& to) {
    const Mark* current = markOf(parentID);
    // Checked before mutableState(), so a call that changes nothing copies no state.
    if (current == nullptr || current->list != from || from == to || !to) {
        return;
    }
    (void)mutableState();
    Mark* mark = markOf(parentID);
    // Exclusions carry over unchanged, so size() relies on `to` still holding those rows.
    mark->list = to;
    mark->index.reset();  // it reads the rows of `from`
}

// Makes the runs the selection of the marked list, as exclusions when at least half is selected
// and as single identifiers otherwise. Runs must ascend without overlapping, because the gap walk
// only moves forward and the count adds up each run.
void RowSelection::setMarkedRuns(std::string_view parentID, std::span<const Run> runs) {
    if (markOf(parentID) == nullptr) {
        return;
    }
    State& state = mutableState();
    Mark* mark = markOf(parentID);
    const scanning::SharedDisplayRows list = mark->list;
    const int count = static_cast<int>(list->size());
    std::size_t selected = 0;
    for (const auto& [first, last] : runs) {
        // In a list of 10 rows, run 8 to 12 counts min(12, 9) - 8 + 1 = 2; a run past the end
        // counts 0.
        selected += static_cast<std::size_t>(std::max(0, std::min(last, count - 1) - std::max(first, 0) + 1));
    }
    if (selected * 2 >= list->size()) {
        mark->excluded.clear();
        int next = 0;
        const auto exclude = [&](int end) {
            for (; next < end; ++next) {
                mark->excluded.emplace((*list)[static_cast<std::size_t>(next)], list);
            }
        };
        // With 10 rows and runs 0 to 3 and 6 to 9, the second run excludes rows 4 and 5, and the
        // final call finds none left.
        for (const auto& [first, last] : runs) {
            exclude(std::min(first, count));
            next = std::max(next, last + 1);
        }
        exclude(count);
        return;
    }
    // The mark is destroyed here; the local list pointer keeps the rows for the loop below.
    state.marks.erase(state.marks.begin() + (mark - state.marks.data()));
    state.ids.reserve(state.ids.size() + selected);
    for (const auto& [first, last] : runs) {
        for (int r = std::max(first, 0); r <= std::min(last, count - 1); ++r) {
            state.ids.emplace((*list)[static_cast<std::size_t>(r)], list);
        }
    }
}

}  // namespace tolvane::views
