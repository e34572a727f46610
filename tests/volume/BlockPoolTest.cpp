// Blocks of one size: each block handed out is its own (aligned, writable
// over its whole size, never overlapping another one in use), across many
// regions and many threads, and a block given back serves the next take.

#include "volume/BlockPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using tolvane::volume::BlockPool;
using tolvane::volume::PoolAllocator;

// Sorted by address, no block may reach into the next.
void expectApart(std::vector<void*> blocks, std::size_t size) {
    std::sort(blocks.begin(), blocks.end());
    for (std::size_t i = 1; i < blocks.size(); ++i) {
        ASSERT_GE(static_cast<char*>(blocks[i]) - static_cast<char*>(blocks[i - 1]), static_cast<std::ptrdiff_t>(size));
    }
}

TEST(BlockPoolTest, BlocksAreAlignedWritableAndApartAcrossRegions) {
    for (const std::size_t asked : {std::size_t{1}, std::size_t{24}, std::size_t{600}}) {
        BlockPool pool(asked);
        ASSERT_GE(pool.blockSize(), std::max(asked, sizeof(void*)));
        // Enough for three regions.
        const std::size_t count = 3 * BlockPool::kRegionSize / pool.blockSize();
        std::vector<void*> blocks;
        for (std::size_t i = 0; i < count; ++i) {
            void* block = pool.take();
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
            std::memset(block, static_cast<int>(i & 0xff), asked);
            blocks.push_back(block);
        }
        for (std::size_t i = 0; i < count; i += 997)
            EXPECT_EQ(static_cast<unsigned char*>(blocks[i])[asked - 1], static_cast<unsigned char>(i & 0xff));
        expectApart(blocks, pool.blockSize());
    }
}

TEST(BlockPoolTest, ABlockGivenBackServesTheNextTake) {
    BlockPool pool(64);
    void* first = pool.take();
    void* second = pool.take();
    pool.give(first);
    EXPECT_EQ(pool.take(), first);
    pool.give(second);
    pool.give(nullptr);  // ignored, like delete of a null pointer
    EXPECT_EQ(pool.take(), second);
    EXPECT_NE(pool.take(), first);
}

TEST(BlockPoolTest, ThreadsTakingAndGivingAtOnceNeverShareABlock) {
    BlockPool pool(48);
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::vector<std::vector<void*>> kept(kThreads);
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&pool, &mine = kept[t], t] {
            for (int i = 0; i < kRounds; ++i) {
                auto* block = static_cast<std::uint64_t*>(pool.take());
                block[0] = static_cast<std::uint64_t>(t);
                if (i % 3 == 0) {
                    mine.push_back(block);
                } else {
                    // Nobody else wrote into it while it was this thread's.
                    EXPECT_EQ(block[0], static_cast<std::uint64_t>(t));
                    pool.give(block);
                }
            }
        });
    }
    threads.clear();
    std::vector<void*> all;
    for (const auto& mine : kept)
        all.insert(all.end(), mine.begin(), mine.end());
    EXPECT_EQ(std::set<void*>(all.begin(), all.end()).size(), all.size());
    expectApart(all, pool.blockSize());
}

TEST(BlockPoolTest, AllocatorServesSharedObjectsAndMapsThatGrowAndShrink) {
    // Nodes come one at a time from the pool, bucket arrays from the heap.
    std::unordered_map<std::uint64_t, std::weak_ptr<std::uint64_t>, std::hash<std::uint64_t>, std::equal_to<>,
                       PoolAllocator<std::pair<const std::uint64_t, std::weak_ptr<std::uint64_t>>>>
        map;
    std::vector<std::shared_ptr<std::uint64_t>> values;
    for (std::uint64_t i = 0; i < 50000; ++i) {
        values.push_back(std::allocate_shared<std::uint64_t>(PoolAllocator<std::uint64_t>(), i * 7));
        map[i] = values.back();
    }
    for (std::uint64_t i = 1; i < 50000; i += 2)
        values[i].reset();
    std::erase_if(map, [](const auto& entry) { return entry.second.expired(); });
    ASSERT_EQ(map.size(), 25000u);
    for (std::uint64_t i = 0; i < 50000; ++i) {
        const auto it = map.find(i);
        if (i % 2 == 1) {
            EXPECT_EQ(it, map.end());
        } else {
            ASSERT_NE(it, map.end());
            EXPECT_EQ(*it->second.lock(), i * 7);
        }
    }
}

}  // namespace
