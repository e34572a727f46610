/*
 * Reads two map layers as one, with an overlay entry hiding the base entry of the same key.
 * Counting and visiting therefore skip keys present in both.
 */
#include "scanning/StatusEntries.h"

namespace tolvane::scanning {

StatusEntries StatusEntries::fromPairs(std::vector<std::pair<std::string, FileStatusEntry>> pairs) {
    auto map = std::make_shared<Map>();
    map->reserve(pairs.size());
    for (auto& [key, entry] : pairs) {
        (*map)[std::move(key)] = StampedStatusEntry{std::move(entry), 0};
    }
    // With no overlay, lookups go straight to the new map.
    return StatusEntries(std::move(map), nullptr);
}

std::size_t StatusEntries::size() const {
    std::size_t count = m_base ? m_base->size() : 0;
    if (m_overlay) {
        for (const auto& [key, stored] : *m_overlay) {
            // Base {a, b} and overlay {b, c} give 2 + 1 = 3, as b is already counted.
            if (!m_base || !m_base->contains(key)) {
                ++count;
            }
        }
    }
    return count;
}

void StatusEntries::forEach(const std::function<void(std::string_view, const StampedStatusEntry&)>& fn) const {
    if (m_overlay) {
        for (const auto& [key, stored] : *m_overlay) {
            fn(key, stored);
        }
    }
    if (m_base) {
        for (const auto& [key, stored] : *m_base) {
            if (!m_overlay || !m_overlay->contains(key)) {
                fn(key, stored);
            }
        }
    }
}

const FileStatusEntry& StatusEntries::entryOf(const StampedStatusEntry* stored) {
    // One static default entry serves all absent keys, so the returned reference never dangles.
    static const FileStatusEntry notInspected;
    return stored != nullptr ? stored->entry : notInspected;
}

}  // namespace tolvane::scanning
