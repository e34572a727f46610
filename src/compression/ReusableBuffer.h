#pragma once
// Bytes a thread uses again for every file it works on: content read, its
// encodings, its decoded copy. A fresh buffer per file costs an allocation,
// the zeroing a vector does, and, for large ones, the page faults of memory
// the system hands out anew; one kept buffer costs none of these after its
// first use. Buffers beyond `kKeptBytes` are not kept, so a thread holds at
// most that much between files.
//
// Not thread-safe: each thread owns its own (thread_local) buffers.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>

namespace tolvane::compression {

class ReusableBuffer {
public:
    static constexpr std::size_t kKeptBytes = std::size_t{1} << 20;

    // `size` bytes of unspecified content, valid until the next take().
    [[nodiscard]] std::span<std::byte> take(std::size_t size) {
        if (size > kKeptBytes) {
            m_large = std::make_unique_for_overwrite<std::byte[]>(size);
            return {m_large.get(), size};
        }
        m_large.reset();
        if (size > m_keptSize) {
            m_keptSize = std::max(size, kSmallestKeptBytes);
            m_kept = std::make_unique_for_overwrite<std::byte[]>(m_keptSize);
        }
        return {m_kept.get(), size};
    }

    // Gives back a buffer beyond kKeptBytes at once, not at the next take().
    void dropLarge() { m_large.reset(); }

private:
    static constexpr std::size_t kSmallestKeptBytes = 64 * 1024;

    std::unique_ptr<std::byte[]> m_kept;
    std::size_t m_keptSize = 0;
    std::unique_ptr<std::byte[]> m_large;
};

}  // namespace tolvane::compression
