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
#include <cstdio>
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

// How a forked child ended: empty if with status 0.
std::string endOf(pid_t child) {
    int status = 0;
    // Generous: a child still there after a minute waits for something that
    // will never come.
    for (int poll = 0; poll < 60000; ++poll) {
        if (::waitpid(child, &status, WNOHANG) == child) {
            if (WIFSIGNALED(status)) {
                return "crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
            }
            return WEXITSTATUS(status) == 0 ? "" : "exited with " + std::to_string(WEXITSTATUS(status));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(child, SIGKILL);
    (void)::waitpid(child, &status, 0);
    return "hung";
}

// A Background task a helper has begun, held there until after the fork; the
// run a child makes of it again goes through.
struct HeldTask {
    const pid_t parent = ::getpid();
    std::atomic<bool> begun{false};
    std::atomic<bool> released{false};
    std::atomic<int> finished{0};

    void operator()() {
        begun = true;
        begun.notify_all();
        if (::getpid() == parent) {
            released.wait(false);
        }
        ++finished;
    }
};

#if defined(__SANITIZE_ADDRESS__)
// Set in a child forked while other threads ran. LeakSanitizer at its exit
// cannot see the stacks of those threads, which hold what they allocated, and
// would take all of it for leaks.
bool isForkedFromThreads = false;
#endif

enum class ChildEnd { exitsAtOnce, waitsForItsTasksThenExits, dropsItsTasksUnwaitedThenExits };

// A forked child's life: it shares out work of its own, and finishes `held`
// (a task a helper of the parent had begun, or nothing), unless it exits at
// once; then ends as any program ends, running the static destructors.
[[noreturn]] void liveInAChild(ChildEnd end, std::optional<ChunkWorkers::Background>& held, const HeldTask& task) {
#if defined(__SANITIZE_ADDRESS__)
    isForkedFromThreads = true;
#endif
    bool ok = true;
    if (end != ChildEnd::exitsAtOnce) {
        std::atomic<int> chunks{0};
        std::atomic<int> tasks{0};
        ChunkWorkers::forEach(8, [&](std::size_t) { ++chunks; });
        {
            ChunkWorkers::Background own([&] { ++tasks; });
            if (end == ChildEnd::waitsForItsTasksThenExits) {
                own.wait();
                if (held) {
                    held->wait();
                }
            }
        }
        const bool hadHeld = held.has_value();
        held.reset();
        ok = chunks == 8 && tasks == 1 && (!hadHeld || task.finished == 1);
    }
    std::exit(ok ? 0 : 1);
}

// Tests fork a process to kill it midway through a run, and a forked program
// may go on to use the pool. The child has none of the parent's helpers, and
// their locks and wake-ups as they were at the fork; it still does its work
// and ends as any program ends.
TEST(ChunkWorkersTest, AForkedChildUsesThePoolAndEndsAsAnyProgramDoes) {
    enum class AtTheFork { helpersIdle, helpersBusyWithChunks, aHelperRunningABackgroundTask };
    struct Moment {
        AtTheFork what;
        const char* name;
    };
    struct End {
        ChildEnd what;
        const char* name;
    };
    // The helpers exist before the first fork, as in a run.
    ChunkWorkers::forEach(2, [](std::size_t) {});
    for (const Moment moment : {Moment{AtTheFork::helpersIdle, "the helpers idle"},
                                Moment{AtTheFork::helpersBusyWithChunks, "the helpers busy with chunks"},
                                Moment{AtTheFork::aHelperRunningABackgroundTask, "a helper running a task"}}) {
        const bool holdATask = moment.what == AtTheFork::aHelperRunningABackgroundTask;
        if (holdATask && std::thread::hardware_concurrency() < 2) {
            continue;  // no helpers
        }
#if defined(__SANITIZE_ADDRESS__)
        // GCC 12's AddressSanitizer takes no lock of its allocator around
        // fork(): a child forked while another thread allocates may wait for
        // that lock for good, whatever the pool does.
        if (moment.what == AtTheFork::helpersBusyWithChunks) {
            continue;
        }
#endif
        std::atomic<bool> stop{false};
        std::optional<std::thread> busy;
        if (moment.what == AtTheFork::helpersBusyWithChunks) {
            busy.emplace([&] {
                while (!stop.load()) {
                    ChunkWorkers::forEach(16, [](std::size_t) {});
                    ChunkWorkers::Background([] {}).wait();
                }
            });
        }
        for (const End end : {End{ChildEnd::exitsAtOnce, "exits at once"},
                              End{ChildEnd::waitsForItsTasksThenExits, "waits for its tasks, then exits"},
                              End{ChildEnd::dropsItsTasksUnwaitedThenExits, "drops its tasks unwaited, then exits"}}) {
            SCOPED_TRACE(::testing::Message() << "forked with " << moment.name << "; the child " << end.name);
            std::string failure;
            for (int round = 0; round < 20 && failure.empty(); ++round) {
                HeldTask task;
                std::optional<ChunkWorkers::Background> held;
                if (holdATask) {
                    held.emplace([&task] { task(); });
                    // Only a helper runs it until it is waited for.
                    task.begun.wait(false);
                }
                // What the parent has yet to write is not the child's to
                // write again on its way out.
                std::fflush(nullptr);
                const pid_t child = ::fork();
                if (child == 0) {
                    liveInAChild(end.what, held, task);
                }
                task.released = true;
                task.released.notify_all();
                ASSERT_GT(child, 0);
                if (held) {
                    held->wait();
                    EXPECT_EQ(task.finished.load(), 1);
                }
                failure = endOf(child);
                EXPECT_EQ(failure, "") << "round " << round;
            }
        }
        stop = true;
        if (busy) {
            busy->join();
        }
    }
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

#if defined(__SANITIZE_ADDRESS__)
extern "C" int __lsan_is_turned_off() {
    return tolvane::compression::isForkedFromThreads ? 1 : 0;
}
#endif
