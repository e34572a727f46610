#pragma once
// Keeps the newest `capacity` elements of a long sequence. Between trims it
// holds up to 2 x capacity elements and drops the oldest ones in one block,
// so an append costs O(1) amortised and memory stays bounded however many
// elements arrive. Storage grows as elements arrive: a large capacity costs
// nothing for a short sequence.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace tolvane::operations {

template <typename T>
class RecentBuffer {
public:
    explicit RecentBuffer(std::int64_t capacity = 0) : m_capacity(capacity) {}

    [[nodiscard]] std::int64_t capacity() const { return m_capacity; }
    // Every element ever appended since creation or the last clear().
    [[nodiscard]] std::int64_t totalAppended() const { return m_totalAppended; }
    // The retained elements, oldest first.
    [[nodiscard]] const std::vector<T>& storage() const { return m_storage; }

    // A capacity of 0 or less keeps nothing and only counts.
    void append(T element) {
        ++m_totalAppended;
        if (m_capacity <= 0) {
            return;
        }
        const auto limit = static_cast<std::size_t>(m_capacity);
        const bool full = m_storage.size() >= 2 * limit;
        if (m_storage.size() == m_storage.capacity()) {
            // Grow as usual, but never past what a trim leaves room for.
            m_storage.reserve(std::min(std::max<std::size_t>(2 * m_storage.size(), 16), 2 * limit + 1));
        }
        m_storage.push_back(std::move(element));
        if (full) {
            m_storage.erase(m_storage.begin(), m_storage.end() - static_cast<std::ptrdiff_t>(limit));
        }
    }

    // Counts `count` elements as appended and dropped at once: elements
    // newer than everything stored that were never kept. The next
    // `capacity` appends restore the newest elements.
    void countDropped(std::int64_t count) { m_totalAppended += count; }

    // The last min(stored, capacity) elements, in appending order.
    [[nodiscard]] std::span<const T> newest() const {
        const std::size_t keep =
            std::min(m_storage.size(), static_cast<std::size_t>(std::max<std::int64_t>(m_capacity, 0)));
        return std::span<const T>(m_storage).last(keep);
    }

    // Empties the buffer, releasing its memory, and resets the count; the
    // capacity stays.
    void clear() {
        std::vector<T>().swap(m_storage);
        m_totalAppended = 0;
    }

private:
    std::int64_t m_capacity;
    std::vector<T> m_storage;
    std::int64_t m_totalAppended = 0;
};

}  // namespace tolvane::operations
