/*
 * Hands out equal blocks under one mutex: take reuses the block given back last, else cuts one
 * from the newest region, mapping another when the rest is too short. A free block stores the
 * list's link in its own first bytes, so give allocates nothing.
 */
#include "volume/BlockPool.h"

#include <algorithm>
#include <sys/mman.h>

namespace tolvane::volume {

// A size of 20 becomes 32: multiples of 16 keep every block of a page-aligned region aligned.
BlockPool::BlockPool(std::size_t blockSize)
    : m_blockSize((std::max(blockSize, sizeof(FreeBlock)) + 15) & ~std::size_t{15}) {}

BlockPool::~BlockPool() {
    for (void* region : m_regions)
        ::munmap(region, kRegionSize);
}

void* BlockPool::take() {
    std::lock_guard lock(m_mutex);
    if (m_free != nullptr) {
        FreeBlock* block = m_free;
        m_free = block->next;
        return block;
    }
    // Both pointers start null, so the first call maps a region.
    if (static_cast<std::size_t>(m_end - m_next) < m_blockSize) {
        void* mapped = ::mmap(nullptr, kRegionSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        try {
            m_regions.push_back(mapped);
        } catch (...) {
            ::munmap(mapped, kRegionSize);
            throw;
        }
        m_next = static_cast<char*>(mapped);
        m_end = m_next + kRegionSize;
    }
    void* block = m_next;
    m_next += m_blockSize;
    return block;
}

void BlockPool::give(void* block) noexcept {
    if (block == nullptr)
        return;
    std::lock_guard lock(m_mutex);
    auto* freed = static_cast<FreeBlock*>(block);
    freed->next = m_free;
    m_free = freed;
}

}  // namespace tolvane::volume
