#pragma once
// Blocks of one size for the objects the volume makes by the hundred
// thousand while a walk lists a tree (an Inode per entry, the node that
// finds it again). A thread's own heap grows a page at a time, one
// mprotect(2) for every few objects; a pool carves its blocks from 2 MiB
// regions instead. Blocks given back are kept for the next object; the
// memory is never returned to the system.
//
// Thread-safety: take and give may be called concurrently.

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace tolvane::volume {

class BlockPool {
public:
    static constexpr std::size_t kRegionSize = std::size_t{2} << 20;

    // Blocks of `blockSize` bytes (at least a pointer's), aligned to 16.
    explicit BlockPool(std::size_t blockSize);
    ~BlockPool();
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // Throws std::bad_alloc when no region can be mapped.
    [[nodiscard]] void* take();
    void give(void* block) noexcept;
    [[nodiscard]] std::size_t blockSize() const { return m_blockSize; }

private:
    struct FreeBlock {
        FreeBlock* next;
    };
    std::mutex m_mutex;
    std::size_t m_blockSize;
    FreeBlock* m_free = nullptr;
    char* m_next = nullptr;  // the rest of the newest region
    char* m_end = nullptr;
    std::vector<void*> m_regions;
};

// An allocator taking single objects from one BlockPool per type (arrays
// come from the ordinary heap), for std::allocate_shared and node-based
// containers. With AddressSanitizer every object comes from the ordinary
// heap, so that a use after free is still caught.
template <typename T>
struct PoolAllocator {
    using value_type = T;
    static_assert(alignof(T) <= 16, "blocks are aligned to 16 bytes");

    PoolAllocator() noexcept = default;
    template <typename U>
    explicit(false) PoolAllocator(const PoolAllocator<U>&) noexcept {}

    [[nodiscard]] T* allocate(std::size_t n) {
        if (n != 1 || kChecked)
            return std::allocator<T>().allocate(n);
        return static_cast<T*>(pool().take());
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n != 1 || kChecked) {
            std::allocator<T>().deallocate(p, n);
            return;
        }
        pool().give(p);
    }
    // Never destroyed: an object may outlive every other static.
    static BlockPool& pool() {
        static BlockPool* const instance = new BlockPool(sizeof(T));
        return *instance;
    }

    template <typename U>
    friend bool operator==(const PoolAllocator&, const PoolAllocator<U>&) noexcept {
        return true;
    }

private:
#if defined(__SANITIZE_ADDRESS__)
    static constexpr bool kChecked = true;
#else
    static constexpr bool kChecked = false;
#endif
};

}  // namespace tolvane::volume
