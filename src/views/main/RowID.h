#pragma once
// A row identifier held in a selection. Taken from a row it is a view into
// the row's shared text (no copy of the bytes, hash computed once by the
// row), so selecting every row of a 200,000-row folder stores no strings;
// built from text it owns a copy. Compares and hashes by its bytes.

#include "scanning/DisplayRow.h"
#include "scanning/StatusEntries.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tolvane::views {

class RowID {
public:
    RowID() : m_hash(scanning::statusKeyHash({})) {}
    RowID(std::string_view id) {  // NOLINT(google-explicit-constructor): ids are written as text
        auto text = std::make_shared<const std::string>(id);
        m_id = *text;
        m_hash = scanning::statusKeyHash(m_id);
        m_owner = std::move(text);
    }
    RowID(const std::string& id) : RowID(std::string_view(id)) {}  // NOLINT(google-explicit-constructor)
    RowID(const char* id) : RowID(std::string_view(id)) {}         // NOLINT(google-explicit-constructor)
    // A view into `row`, kept valid by `keeper` (e.g. the shared list that
    // holds the row): one owner for a whole list costs no per-row
    // reference count of its own.
    RowID(const scanning::DisplayRow& row, std::shared_ptr<const void> keeper)
        : m_owner(std::move(keeper)), m_id(row.id()), m_hash(row.idHash()) {}
    explicit RowID(const scanning::DisplayRow& row)
        : m_owner(row.sharedText(), row.sharedText().get()), m_id(row.id()), m_hash(row.idHash()) {}

    [[nodiscard]] std::string_view view() const { return m_id; }
    operator std::string_view() const { return m_id; }  // NOLINT(google-explicit-constructor)
    [[nodiscard]] std::size_t hash() const { return m_hash; }
    [[nodiscard]] bool starts_with(std::string_view prefix) const { return m_id.starts_with(prefix); }

    friend bool operator==(const RowID& a, const RowID& b) { return a.m_id == b.m_id; }

private:
    std::shared_ptr<const void> m_owner;  // keeps m_id's bytes alive
    std::string_view m_id;
    std::size_t m_hash = 0;
};

struct RowIDHash {
    using is_transparent = void;
    std::size_t operator()(const RowID& id) const { return id.hash(); }
    std::size_t operator()(std::string_view id) const { return scanning::statusKeyHash(id); }
    std::size_t operator()(const std::string& id) const { return scanning::statusKeyHash(id); }
    std::size_t operator()(const char* id) const { return scanning::statusKeyHash(id); }
    std::size_t operator()(const scanning::HashedStatusKey& key) const { return key.hash; }
};

struct RowIDEqual {
    using is_transparent = void;
    static std::string_view view(const RowID& id) { return id.view(); }
    static std::string_view view(std::string_view id) { return id; }
    static std::string_view view(const std::string& id) { return id; }
    static std::string_view view(const char* id) { return id; }
    static std::string_view view(const scanning::HashedStatusKey& key) { return key.key; }
    template <typename A, typename B>
    bool operator()(const A& a, const B& b) const {
        return view(a) == view(b);
    }
};

// Row identifiers; looked up with a row's precomputed hash.
using RowIDSet = std::unordered_set<RowID, RowIDHash, RowIDEqual>;

}  // namespace tolvane::views
