#include "compression/ChunkWorkers.h"
#include "compression/ParallelResourceFork.h"
#include "compression/Sha256.h"

#include "compression/EngineTestFiles.h"
#include "compression/codec/DecmpfsErrors.h"
#include "compression/codec/DecmpfsResourceFork.h"
#include "compression/codec/LZFSEError.h"

#include <gtest/gtest.h>

#include <openssl/crypto.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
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

TEST(ChunkWorkersTest, ABackgroundTaskRunsOnceWhileTheCallerWorks) {
    for (int round = 0; round < 200; ++round) {
        std::atomic<int> runs = 0;
        std::atomic<int> chunks = 0;
        ChunkWorkers::Background task([&] {
            ++runs;
            // A task may share its own work out again.
            ChunkWorkers::forEach(8, [&](std::size_t) { ++chunks; });
        });
        task.wait();
        EXPECT_EQ(runs.load(), 1);
        EXPECT_EQ(chunks.load(), 8);
    }
}

TEST(ChunkWorkersTest, ABackgroundTasksFailureReachesWaitAndItsEndIsAwaitedAnyway) {
    ChunkWorkers::Background failing([] { throw std::runtime_error("encode"); });
    EXPECT_THROW(failing.wait(), std::runtime_error);

    // Never waited for: the task has still run when its holder is gone.
    std::atomic<bool> done = false;
    {
        const ChunkWorkers::Background unwaited([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            done = true;
        });
    }
    EXPECT_TRUE(done.load());
}

TEST(ChunkWorkersTest, HelpersAreJoinedBeforeOpenSSLCleansUp) {
    // OpenSSL frees the state of the threads that used it from an exit
    // handler; the helpers must be gone by then, or their state is lost. In a
    // fresh process: once the helpers exist, an exit handler registered after
    // them still finds OpenSSL alive, however late OpenSSL is first used.
    const std::string style = ::testing::FLAGS_gtest_death_test_style;
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            ChunkWorkers::forEach(2, [](std::size_t) {});
            std::atexit([] {
                if (OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr) != 1) {
                    std::_Exit(3);
                }
            });
            ChunkWorkers::forEach(4, [](std::size_t) { (void)Sha256::digest({}); });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    ::testing::FLAGS_gtest_death_test_style = style;
}

// Tests fork a process to kill it midway through a run. A child forked while
// the helpers are busy has none of them, and their locks as they were: it
// still finishes its work.
TEST(ChunkWorkersTest, AChildForkedWhileTheHelpersAreBusyFinishesItsWork) {
    // The helpers exist before the first fork, as in a run.
    ChunkWorkers::forEach(2, [](std::size_t) {});
    std::atomic<bool> stop{false};
    std::thread busy([&] {
        while (!stop.load()) {
            ChunkWorkers::forEach(16, [](std::size_t) {});
            ChunkWorkers::Background([] {}).wait();
        }
    });
    int hung = 0;
    for (int round = 0; round < 300 && hung == 0; ++round) {
        const pid_t child = ::fork();
        if (child == 0) {
            std::atomic<int> ran{0};
            ChunkWorkers::forEach(8, [&](std::size_t) { ran.fetch_add(1); });
            ChunkWorkers::Background background([&] { ran.fetch_add(1); });
            background.wait();
            // Not exit(): the parent's threads, whose stacks hold what the
            // child was given of their jobs, are not the child's to clean up.
            ::_exit(ran.load() == 9 ? 0 : 1);
        }
        ASSERT_GT(child, 0);
        int status = 0;
        pid_t ended = 0;
        for (int wait = 0; wait < 2000 && ended == 0; ++wait) {
            ended = ::waitpid(child, &status, WNOHANG);
            if (ended == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (ended == 0) {
            ++hung;
            ::kill(child, SIGKILL);
            (void)::waitpid(child, &status, 0);
            ADD_FAILURE() << "round " << round << ": the child never finished";
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
    }
    stop = true;
    busy.join();
}

TEST(ParallelResourceForkTest, WritesAndReadsTheCodecsExactForm) {
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{65536}, std::size_t{65537}, std::size_t{1'048'579}}) {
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

// The error the codec's own decoder gives, or nothing.
template <typename Decode>
std::optional<std::variant<codec::ResourceForkError, codec::LZFSEError>> decodeFailure(Decode decode) {
    try {
        (void)decode();
    } catch (const codec::ResourceForkError& error) {
        return error;
    } catch (const codec::LZFSEError& error) {
        return error;
    }
    return std::nullopt;
}

TEST(ParallelResourceForkTest, ReportsTheFirstDamagedChunkInOrder) {
    // 200,000 bytes: chunks 0 to 2 of 65536 bytes and chunk 3 of 3392.
    const std::vector<std::byte> content = testing::textBytes(200'000);
    const std::vector<std::byte> fork = encodeResourceFork(content);
    const auto offset = [&](std::size_t entry) {
        std::uint32_t value = 0;
        for (std::size_t b = 0; b < 4; ++b) {
            value |= std::to_integer<std::uint32_t>(fork[4 * entry + b]) << (8 * b);
        }
        return value;
    };
    const auto damaged = [&](std::initializer_list<std::size_t> corruptChunks, bool cutLastChunk) {
        std::vector<std::byte> bytes = fork;
        for (const std::size_t chunk : corruptChunks) {
            std::fill(bytes.begin() + offset(chunk), bytes.begin() + offset(chunk) + 8, std::byte{0xEE});
        }
        if (cutLastChunk) {
            bytes.resize(offset(4) - 1);
        }
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<std::byte> fork;
    };
    const Case cases[] = {
        {"chunks 1 and 3 corrupt", damaged({1, 3}, false)},
        {"chunk 1 corrupt, the last one cut", damaged({1}, true)},
        {"chunk 3 corrupt and cut", damaged({3}, true)},
        {"the last chunk cut", damaged({}, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected =
            decodeFailure([&] { return codec::DecmpfsResourceFork::decodeLZFSE(c.fork, content.size()); });
        ASSERT_TRUE(expected.has_value());
        // Workers finish in any order: the answer must not depend on it.
        for (int round = 0; round < 20; ++round) {
            EXPECT_EQ(decodeFailure([&] { return decodeResourceFork(c.fork, content.size()); }), expected);
        }
    }
}

}  // namespace
}  // namespace tolvane::compression
