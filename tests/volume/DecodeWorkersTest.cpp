/*
 * Checks that forEach runs its function once per index, spread over the caller and shared helper
 * threads, and returns only when the work is done. Several callers compete for the helpers in one
 * test; the other covers counts of zero and one.
 */
#include "volume/DecodeWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using tolvane::volume::DecodeWorkers;

TEST(DecodeWorkers, RunsEveryIndexOnceWhileOtherCallersShareTheHelpers) {
    constexpr std::size_t kCallers = 6;
    constexpr std::size_t kCount = 400;
    constexpr int kRounds = 20;
    // Atomics cannot be copied or moved, so each inner vector is built at its full size and then
    // moved in as a whole.
    std::vector<std::vector<std::atomic<int>>> runs(kCallers);
    for (auto& perCaller : runs)
        perCaller = std::vector<std::atomic<int>>(kCount);
    std::mutex threadsMutex;
    std::set<std::thread::id> threads;
    std::vector<std::thread> callers;
    for (std::size_t c = 0; c < kCallers; ++c) {
        callers.emplace_back([&, c] {
            for (int round = 0; round < kRounds; ++round) {
                DecodeWorkers::forEach(kCount, [&](std::size_t i) {
                    // Long enough, as a chunk's decoding is, for the helpers
                    // to join in.
                    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(10);
                    while (std::chrono::steady_clock::now() < until) {
                    }
                    runs[c][i].fetch_add(1);
                    // Samples 8 of the 400 indices, so that the lock does not line the threads up
                    // one behind another.
                    if (i % 50 == 0) {
                        const std::lock_guard lock(threadsMutex);
                        threads.insert(std::this_thread::get_id());
                    }
                });
                // Every index has run when the call returns, not later.
                for (std::size_t i = 0; i < kCount; ++i)
                    ASSERT_EQ(runs[c][i].load(), round + 1) << "caller " << c << " index " << i;
            }
        });
    }
    // Joining first makes it valid to read `threads` below without the mutex.
    for (std::thread& caller : callers)
        caller.join();
    // The helpers took part beside the callers.
    EXPECT_GT(threads.size(), kCallers);
}

// With a single index the function runs on the calling thread, so a plain int is enough for the
// count.
TEST(DecodeWorkers, OneOrNoIndexRunsOnTheCaller) {
    int calls = 0;
    DecodeWorkers::forEach(0, [&](std::size_t) { ++calls; });
    EXPECT_EQ(calls, 0);
    std::thread::id ranOn;
    DecodeWorkers::forEach(1, [&](std::size_t i) {
        ++calls;
        EXPECT_EQ(i, 0u);
        ranOn = std::this_thread::get_id();
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_GE(DecodeWorkers::width(), 2u);
}

}  // namespace
