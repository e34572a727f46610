// What compressing gains, as the disk sees it: a compressed file shows
// through the volume every block it costs the backing directory (its record
// and its fork in the private folder too), so that `du` through the mount
// and `du` of the backing directory agree, and the engine leaves a file
// whose compressed form would cost as much as it does now.

#include "compression/EngineTestFiles.h"
#include "compression/FileCompressor.h"
#include "compression/WorkFile.h"
#include "platform/Platform.h"
#include "support/MountedVolumeTest.h"
#include "support/StepHook.h"
#include "volume/MetaStore.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tolvane::compression {
namespace {

namespace fs = std::filesystem;
using Kind = FileCompressionError::Kind;
using testing::failureOf;
using testsupport::StepHook;

constexpr const char* kPrivateFolder = ".brisma-volume";

// Allocated blocks (of 512 bytes) of everything under `root`, each inode
// once, as `du` sums them.
std::int64_t duBlocks(const fs::path& root) {
    std::set<std::pair<dev_t, ino_t>> seen;
    std::int64_t blocks = 0;
    const auto add = [&](const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        if (seen.emplace(st.st_dev, st.st_ino).second) {
            blocks += st.st_blocks;
        }
    };
    add(root);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        add(entry.path());
    }
    return blocks;
}

std::int64_t blocksOf(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_blocks : 0;
}

// What `file` (backing path) costs: its own blocks, and its record's and
// fork's in the private folder.
std::int64_t backingCost(const fs::path& backing, const fs::path& file) {
    std::int64_t blocks = blocksOf(file);
    char id[128] = {};
    const ssize_t n = ::lgetxattr(file.c_str(), volume::MetaStore::kIdAttribute, id, sizeof id - 1);
    if (n > 0) {
        const std::string name(id, static_cast<std::size_t>(n));
        blocks += blocksOf(backing / kPrivateFolder / "meta" / name);
        blocks += blocksOf(backing / kPrivateFolder / "forks" / name);
    }
    return blocks;
}

bool isCompressed(const fs::path& file) {
    platform::FileStatus status;
    return platform::lstat(file.c_str(), &status) == 0 && (status.flags & platform::UF_COMPRESSED) != 0;
}

class EngineSpaceTest : public testsupport::MountedVolumeTest {
protected:
    fs::path make(const fs::path& relative, const std::vector<std::byte>& content) {
        const fs::path path = m_dir / relative;
        fs::create_directories(path.parent_path());
        testing::writeFile(path, content);
        return path;
    }

    FileCompressor m_compressor;
};

TEST_F(EngineSpaceTest, ATreeShowsThroughTheMountTheBlocksItTakesOnTheBackingDisk) {
    // Every form a file may end in: below the engine's size, left as not
    // shrinking, inline, with a fork, incompressible, empty.
    const std::size_t textSizes[] = {0, 300, 4096, 5000, 6500, 12'000, 16'384, 20'000, 70'000, 300'000};
    std::vector<fs::path> files;
    for (std::uint32_t copy = 0; copy < 6; ++copy) {
        const fs::path folder = fs::path("tree") / ("d" + std::to_string(copy)) / "sub";
        for (const std::size_t size : textSizes) {
            files.push_back(make(folder / ("t" + std::to_string(size) + ".txt"), testing::textBytes(size, copy + 1)));
        }
        files.push_back(make(folder / "noise.bin", testing::randomBytes(150'000, copy + 1)));
    }
    int compressed = 0;
    for (const fs::path& file : files) {
        const auto failure = failureOf([&] { return m_compressor.compress(file); });
        if (!failure) {
            ++compressed;
        } else {
            EXPECT_EQ(failure->kind(), Kind::compressionDidNotReduceSize) << file << ": " << failure->what();
        }
    }
    ASSERT_GE(compressed, 6 * 6);

    const fs::path backing = m_volume->backing();
    const auto expectEveryFileCountsWhatItCosts = [&] {
        for (const fs::path& file : files) {
            const fs::path behind = backing / fs::relative(file, m_dir);
            EXPECT_EQ(blocksOf(file), backingCost(backing, behind))
                << file << (isCompressed(file) ? " (compressed)" : "");
        }
    };
    const auto expectDuAgrees = [&] {
        const std::int64_t throughMount = duBlocks(m_dir);
        const std::int64_t onDisk = duBlocks(backing);
        EXPECT_NEAR(static_cast<double>(throughMount), static_cast<double>(onDisk), 0.03 * static_cast<double>(onDisk))
            << "through the mount " << throughMount * 512 << " bytes, backing directory " << onDisk * 512 << " bytes";
    };
    expectEveryFileCountsWhatItCosts();
    expectDuAgrees();
    // The same from a volume that has to find everything again.
    m_volume->restart();
    expectEveryFileCountsWhatItCosts();
    expectDuAgrees();
}

TEST_F(EngineSpaceTest, AFileWhoseCompressedFormCostsWhatItDoesNowIsLeftAsItWas) {
    // A record takes what the backing file system gives an attribute that
    // does not fit its inode (a block on ext4, nothing where attributes
    // live in the file system's own tree).
    const fs::path twoBlocks = make("two.txt", testing::textBytes(8192));
    const CompressionResult result = m_compressor.compress(twoBlocks);
    ASSERT_TRUE(isCompressed(twoBlocks));
    const fs::path backing = m_volume->backing();
    const std::int64_t recordBlocks = backingCost(backing, backing / "two.txt") - blocksOf(backing / "two.txt");
    EXPECT_EQ(blocksOf(twoBlocks), recordBlocks);
    EXPECT_EQ(result.bytesAfter, recordBlocks * 512);

    const fs::path oneBlock = make("one.txt", testing::textBytes(4096));
    struct stat before {};
    ASSERT_EQ(::lstat(oneBlock.c_str(), &before), 0);
    const auto failure = failureOf([&] { return m_compressor.compress(oneBlock); });
    if (recordBlocks >= before.st_blocks) {
        EXPECT_EQ(failure, FileCompressionError(Kind::compressionDidNotReduceSize, oneBlock));
        struct stat after {};
        ASSERT_EQ(::lstat(oneBlock.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_blocks, before.st_blocks);
        EXPECT_FALSE(isCompressed(oneBlock));
    } else {
        EXPECT_EQ(failure, std::nullopt);
        EXPECT_LT(blocksOf(oneBlock), before.st_blocks);
    }
}

// `random` bytes that do not compress, then zeros that all but vanish: a
// fork of about `random` bytes and a few hundred for a file of `size`.
std::vector<std::byte> partlyRandom(std::size_t size, std::size_t random) {
    std::vector<std::byte> content = testing::randomBytes(random, static_cast<std::uint32_t>(size + random));
    content.resize(size);
    return content;
}

TEST_F(EngineSpaceTest, AFileThatCannotGainIsRefusedBeforeAWorkFileIsMadeForIt) {
    // Around the boundary as the volume counts it (a record and a fork, each
    // in whole blocks): sizes where the compressed form just gains and where
    // it just does not, in both forms.
    // A fork that ends a few bytes short of a unit may spill the volume's
    // trailer into the next one: only the block comparison tells.
    struct Case {
        const char* name;
        std::vector<std::byte> content;
        bool atTheEdge = false;
    };
    const Case cases[] = {
        {"text of one block", testing::textBytes(4096)},
        {"text a byte over one block", testing::textBytes(4097)},
        {"text of two blocks", testing::textBytes(8192)},
        {"noise of two blocks", testing::randomBytes(5000)},
        {"noise of ten blocks", testing::randomBytes(40'000)},
        {"two blocks, a fork just inside one", partlyRandom(8000, 3790)},
        {"two blocks, a fork just over one", partlyRandom(8000, 3900)},
        {"three blocks, a fork just inside one", partlyRandom(12'000, 3790)},
        {"three blocks, a fork at the edge of one", partlyRandom(12'000, 3830), true},
        {"three blocks, a fork just over one", partlyRandom(12'000, 3900)},
        {"five blocks, a fork of two", partlyRandom(20'000, 7680)},
        {"five blocks, a fork just inside three", partlyRandom(20'000, 11'500)},
        {"five blocks, a fork just over three", partlyRandom(20'000, 12'000)},
    };
    int created = 0;
    const StepHook counting([&](std::string_view point) { created += point == "created" ? 1 : 0; });

    // One compressor for a run, which has seen a work file of each form on
    // this volume: a small inline attribute and a small fork, both gaining.
    FileCompressor run;
    for (const auto& [name, content] : {std::pair{"inline.bin", std::vector<std::byte>(8192)},
                                        std::pair{"fork.bin", std::vector<std::byte>(40'000)}}) {
        const fs::path primer = make(fs::path("primers") / name, content);
        ASSERT_EQ(failureOf([&] { return run.compress(primer); }), std::nullopt) << name;
    }

    int refusedEarly = 0;
    int gained = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A compressor that has seen nothing decides at the block
        // comparison, after the work file: as every file was decided before.
        const fs::path alone = make(fs::path("alone") / c.name, c.content);
        const fs::path inRun = make(fs::path("run") / c.name, c.content);
        struct stat before {};
        ASSERT_EQ(::lstat(inRun.c_str(), &before), 0);

        created = 0;
        const auto aloneFailure = failureOf([&] { return FileCompressor().compress(alone); });
        EXPECT_EQ(created, 1);
        created = 0;
        const auto runFailure = failureOf([&] { return run.compress(inRun); });
        const int createdInRun = created;

        EXPECT_EQ(runFailure.has_value(), aloneFailure.has_value());
        EXPECT_EQ(blocksOf(inRun), blocksOf(alone));
        EXPECT_EQ(isCompressed(inRun), isCompressed(alone));
        if (!runFailure) {
            ++gained;
            EXPECT_EQ(createdInRun, 1);
            EXPECT_LT(blocksOf(inRun), before.st_blocks);
            continue;
        }
        EXPECT_EQ(*runFailure, FileCompressionError(Kind::compressionDidNotReduceSize, inRun));
        EXPECT_EQ(*aloneFailure, FileCompressionError(Kind::compressionDidNotReduceSize, alone));
        struct stat after {};
        ASSERT_EQ(::lstat(inRun.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_blocks, before.st_blocks);
        EXPECT_EQ(testing::readFile(inRun), c.content);
        // What the block comparison refuses, the run refuses before the
        // work file.
        if (!c.atTheEdge) {
            EXPECT_EQ(createdInRun, 0);
        }
        refusedEarly += createdInRun == 0 ? 1 : 0;
    }
    EXPECT_GT(gained, 0);
    EXPECT_GT(refusedEarly, 0);
}

// What a file carries besides its content, which its work file's record
// carries too.
struct Extras {
    const char* name;
    std::size_t attributeBytes = 0;
    bool acl = false;
    bool flags = false;
};

void give(const fs::path& file, const Extras& extras) {
    if (extras.attributeBytes > 0) {
        const std::string value(extras.attributeBytes, 'a');
        ASSERT_EQ(platform::setxattr(file.c_str(), "com.example.note", value.data(), value.size(), 0, 0), 0);
    }
    if (extras.acl) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(platform::aclSetFd(fd, "u::rw-,u:4242:rw-,g::r--,g:4343:r--,m::rw-,o::r--"), 0);
        ::close(fd);
    }
    if (extras.flags) {
        ASSERT_EQ(platform::chflags(file.c_str(), platform::UF_HIDDEN | platform::UF_NODUMP), 0);
    }
}

TEST_F(EngineSpaceTest, EveryFileRefusedBeforeItsWorkFileIsOneTheBlockComparisonRefuses) {
    // Contents around every edge of a block, inline and in a fork, and
    // encodings whose record sits around the edges of an attribute's room
    // and of a block; each with attributes of several sizes, an ACL or
    // flags, at a short path and at a long one.
    struct Content {
        std::string name;
        std::vector<std::byte> bytes;
    };
    std::vector<Content> contents;
    for (const std::size_t size : {4095, 4096, 4097, 8191, 8192, 8193, 12'287, 12'288, 12'289, 16'384, 16'385}) {
        contents.push_back({"text" + std::to_string(size), testing::textBytes(size)});
    }
    for (const auto& [size, random] : std::vector<std::pair<std::size_t, std::size_t>>{{8192, 2000},
                                                                                      {8192, 2900},
                                                                                      {8192, 3000},
                                                                                      {8192, 3050},
                                                                                      {8192, 3100},
                                                                                      {8192, 3300},
                                                                                      {8192, 3500},
                                                                                      {8192, 3790},
                                                                                      {12'288, 3830},
                                                                                      {12'288, 3900},
                                                                                      {12'288, 7000},
                                                                                      {20'000, 7680},
                                                                                      {20'000, 11'500},
                                                                                      {20'000, 12'000}}) {
        contents.push_back(
            {"part" + std::to_string(size) + "-" + std::to_string(random), partlyRandom(size, random)});
    }
    contents.push_back({"noise5000", testing::randomBytes(5000)});
    const Extras extras[] = {
        {"plain"},     {"attribute 100", 100},          {"attribute 2000", 2000}, {"attribute 3500", 3500},
        {"attribute 8000", 8000}, {"acl", 0, true}, {"flags", 0, false, true},
    };
    // A long path: folders and a name near the longest a name may be.
    const fs::path longFolder = fs::path(std::string(200, 'd')) / std::string(200, 'e') / std::string(200, 'f');
    const std::string longName(200, 'n');

    struct Entry {
        fs::path relative;
        const Content* content;
        const Extras* extras;
    };
    std::vector<Entry> table;
    for (const Content& content : contents) {
        for (const Extras& extra : extras) {
            const std::string tag = content.name + " " + std::to_string(&extra - extras);
            table.push_back({fs::path(content.name + " " + extra.name), &content, &extra});
            table.push_back({longFolder / (longName.substr(0, 200 - tag.size()) + tag), &content, &extra});
        }
    }
    // Orders: as listed; the dearest attribute's smallest file first; a
    // large encoding at the long path first, then a larger one at the short
    // path; two shuffles.
    const auto first = [&](const std::vector<std::pair<std::string, const char*>>& leading) {
        std::vector<Entry> order;
        for (const auto& [content, extra] : leading) {
            for (const Entry& entry : table) {
                const bool isLong = entry.relative.has_parent_path();
                if (entry.content->name == content && entry.extras->name == std::string_view(extra) &&
                    isLong == (&content == &leading.front().first)) {
                    order.push_back(entry);
                }
            }
        }
        for (const Entry& entry : table) {
            if (std::none_of(order.begin(), order.end(),
                             [&](const Entry& taken) { return taken.relative == entry.relative; })) {
                order.push_back(entry);
            }
        }
        return order;
    };
    std::vector<std::vector<Entry>> orders{table};
    orders.push_back(first({{"text4095", "attribute 8000"}}));
    orders.push_back(first({{"part8192-3300", "plain"}, {"part8192-3500", "plain"}}));
    for (const std::uint32_t seed : {1u, 2u}) {
        std::vector<Entry> shuffled = table;
        std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(seed));
        orders.push_back(shuffled);
    }

    // The orders run side by side, each on its own thread, which counts the
    // work files its operations make.
    thread_local int created = 0;
    const StepHook counting([](std::string_view point) { created += point == "created" ? 1 : 0; });
    std::atomic<int> verdicts = 0;
    std::atomic<int> compressed = 0;
    std::atomic<int> refusedEarly = 0;
    const auto runOrder = [&](std::size_t order) {
        // The same files twice, at paths of the same length: one run's
        // compressor for the first, and for each of the second a compressor
        // that has seen nothing and so decides at the block comparison.
        const fs::path runRoot = fs::path("o" + std::to_string(order)) / "r";
        const fs::path aloneRoot = fs::path("o" + std::to_string(order)) / "a";
        for (const Entry& entry : orders[order]) {
            for (const fs::path& root : {runRoot, aloneRoot}) {
                const fs::path file = make(root / entry.relative, entry.content->bytes);
                give(file, *entry.extras);
            }
        }
        FileCompressor run;
        for (const Entry& entry : orders[order]) {
            SCOPED_TRACE("order " + std::to_string(order) + ": " + entry.relative.native());
            const fs::path inRun = m_dir / runRoot / entry.relative;
            const fs::path alone = m_dir / aloneRoot / entry.relative;
            created = 0;
            const auto runFailure = failureOf([&] { return run.compress(inRun); });
            const int createdInRun = created;
            const auto aloneFailure = failureOf([&] { return FileCompressor().compress(alone); });
            if (runFailure) {
                EXPECT_EQ(runFailure->kind(), Kind::compressionDidNotReduceSize) << runFailure->what();
            }
            if (aloneFailure) {
                EXPECT_EQ(aloneFailure->kind(), Kind::compressionDidNotReduceSize) << aloneFailure->what();
            }
            EXPECT_EQ(runFailure.has_value(), aloneFailure.has_value());
            EXPECT_EQ(isCompressed(inRun), isCompressed(alone));
            EXPECT_EQ(blocksOf(inRun), blocksOf(alone));
            ++verdicts;
            compressed += runFailure ? 0 : 1;
            refusedEarly += runFailure && createdInRun == 0 ? 1 : 0;
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t order = 0; order < orders.size(); ++order) {
        threads.emplace_back(runOrder, order);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::printf("verdicts %d: compressed %d, left %d (%d of them before a work file)\n", verdicts.load(),
                compressed.load(), verdicts - compressed, refusedEarly.load());
    EXPECT_GT(compressed, 0);
    EXPECT_GT(refusedEarly, 0);
}

}  // namespace
}  // namespace tolvane::compression
