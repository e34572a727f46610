#pragma once
// A read-only view of the status cache's map from row identifier to entry,
// as it stood when the view was taken. Copying one is O(1) (it shares the
// cache's storage), later writes to the cache do not show through, and it
// may be read on any thread: this is what the background computation of
// the table's rows and totals works on.
//
// Keys are row identifiers as bytes (a path inside one need not be UTF-8).

#include "scanning/FileStatusEntry.h"
#include "scanning/InspectionStamp.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolvane::scanning {

// The hash of a key; rows keep theirs so a lookup need not hash again.
[[nodiscard]] inline std::size_t statusKeyHash(std::string_view key) {
    return std::hash<std::string_view>{}(key);
}

// A key with its hash computed beforehand (see DisplayRow::idHash()).
struct HashedStatusKey {
    std::string_view key;
    std::size_t hash = 0;
};

struct StampedStatusEntry {
    FileStatusEntry entry;
    InspectionStamp stamp = 0;
};

class StatusEntries {
public:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view key) const { return statusKeyHash(key); }
        std::size_t operator()(const std::string& key) const { return statusKeyHash(key); }
        std::size_t operator()(const HashedStatusKey& key) const { return key.hash; }
    };
    struct KeyEqual {
        using is_transparent = void;
        static std::string_view view(std::string_view key) { return key; }
        static std::string_view view(const HashedStatusKey& key) { return key.key; }
        template <typename A, typename B>
        bool operator()(const A& a, const B& b) const {
            return view(a) == view(b);
        }
    };
    using Map = std::unordered_map<std::string, StampedStatusEntry, KeyHash, KeyEqual>;

    // An empty map.
    StatusEntries() = default;
    // `overlay` (may be null) holds the entries that replace or add to
    // those of `base` (may be null).
    StatusEntries(std::shared_ptr<const Map> base, std::shared_ptr<const Map> overlay)
        : m_base(std::move(base)), m_overlay(std::move(overlay)) {}
    // A map of its own built from pairs, the later pair winning; all get
    // stamp 0. For tests and benchmarks.
    [[nodiscard]] static StatusEntries fromPairs(std::vector<std::pair<std::string, FileStatusEntry>> pairs);

    // The stored entry, or null when the key has none.
    [[nodiscard]] const StampedStatusEntry* find(std::string_view key) const { return findIn(key); }
    [[nodiscard]] const StampedStatusEntry* find(const HashedStatusKey& key) const { return findIn(key); }

    // The stored entry, `notInspected` for an absent key.
    [[nodiscard]] const FileStatusEntry& entry(std::string_view key) const { return entryOf(find(key)); }
    [[nodiscard]] const FileStatusEntry& entry(const HashedStatusKey& key) const { return entryOf(find(key)); }

    // Whether the key has a stored entry (a stored `notInspected` counts).
    [[nodiscard]] bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Number of keys with a stored entry. O(size of the overlay).
    [[nodiscard]] std::size_t size() const;

    // Calls fn(key, stamped entry) once per stored key, in no given order.
    void forEach(const std::function<void(std::string_view, const StampedStatusEntry&)>& fn) const;

private:
    template <typename Key>
    const StampedStatusEntry* findIn(const Key& key) const {
        if (m_overlay) {
            if (auto it = m_overlay->find(key); it != m_overlay->end()) {
                return &it->second;
            }
        }
        if (m_base) {
            if (auto it = m_base->find(key); it != m_base->end()) {
                return &it->second;
            }
        }
        return nullptr;
    }
    static const FileStatusEntry& entryOf(const StampedStatusEntry* stored);

    std::shared_ptr<const Map> m_base;
    std::shared_ptr<const Map> m_overlay;
};

}  // namespace tolvane::scanning
