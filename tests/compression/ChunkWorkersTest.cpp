#include "compression/ChunkWorkers.h"
#include "compression/ParallelResourceFork.h"

#include "compression/EngineTestFiles.h"
#include "compression/codec/DecmpfsErrors.h"
#include "compression/codec/DecmpfsResourceFork.h"
#include "compression/codec/LZFSEError.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tolvane::compression {
namespace {

TEST(ChunkWorkersTest, RunsEveryIndexOnceEvenFromManyCallers) {
    std::vector<std::thread> callers;
    std::vector<std::vector<std::atomic<int>>> runs(6);
    for (auto& counts : runs) {
        counts = std::vector<std::atomic<int>>(500);
    }
    for (std::size_t c = 0; c < runs.size(); ++c) {
        callers.emplace_back([&, c] { ChunkWorkers::forEach(runs[c].size(), [&](std::size_t i) { ++runs[c][i]; }); });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    for (const auto& counts : runs) {
        for (const auto& count : counts) {
            EXPECT_EQ(count.load(), 1);
        }
    }
}

TEST(ChunkWorkersTest, FinishesEveryTaskBeforeRethrowingAFailure) {
    std::atomic<int> finished = 0;
    EXPECT_THROW(ChunkWorkers::forEach(64,
                                       [&](std::size_t i) {
                                           ++finished;
                                           if (i == 3) {
                                               throw std::runtime_error("chunk 3");
                                           }
                                       }),
                 std::runtime_error);
    EXPECT_EQ(finished.load(), 64);
}

TEST(ParallelResourceForkTest, WritesAndReadsTheCodecsExactForm) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{65537},
                                   std::size_t{1'048'579}}) {
        for (const bool random : {false, true}) {
            SCOPED_TRACE(::testing::Message() << size << (random ? " random" : " text"));
            const std::vector<std::byte> content = random ? testing::randomBytes(size) : testing::textBytes(size);
            const std::vector<std::byte> fork = encodeResourceFork(content);
            EXPECT_EQ(fork, codec::DecmpfsResourceFork::encodeLZFSE(content));
            EXPECT_EQ(decodeResourceFork(fork, size), content);
        }
    }
}

TEST(ParallelResourceForkTest, RejectsDamagedForksAsTheCodecDoes) {
    const std::vector<std::byte> content = testing::textBytes(200'000);
    const std::vector<std::byte> fork = encodeResourceFork(content);

    const std::vector<std::byte> cut(fork.begin(), fork.end() - 10);
    EXPECT_THROW((void)decodeResourceFork(cut, content.size()), codec::ResourceForkError);
    EXPECT_THROW((void)decodeResourceFork(std::span(fork).first(8), content.size()), codec::ResourceForkError);
    // A fork of four chunks read as one of three: its first offset is wrong.
    try {
        (void)decodeResourceFork(fork, 3 * 65536);
        ADD_FAILURE() << "decoded";
    } catch (const codec::ResourceForkError& error) {
        EXPECT_EQ(error, codec::ResourceForkError::invalidHeader("first offset 20 != 16"));
    }
    std::vector<std::byte> corrupt = fork;
    for (std::size_t i = 40; i < 60; ++i) {
        corrupt[i] = std::byte{0xEE};
    }
    EXPECT_THROW((void)decodeResourceFork(corrupt, content.size()), codec::LZFSEError);
}

}  // namespace
}  // namespace tolvane::compression
