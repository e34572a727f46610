// What compressing gains, as the disk sees it: a compressed file shows
// through the volume every block it costs the backing directory (its record
// and its fork in the private folder too), so that `du` through the mount
// and `du` of the backing directory agree, and the engine leaves a file
// whose compressed form would cost as much as it does now.

#include "compression/EngineTestFiles.h"
#include "compression/FileCompressor.h"
#include "platform/Platform.h"
#include "support/MountedVolumeTest.h"
#include "volume/MetaStore.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::compression {
namespace {

namespace fs = std::filesystem;
using Kind = FileCompressionError::Kind;
using testing::failureOf;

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

}  // namespace
}  // namespace tolvane::compression
