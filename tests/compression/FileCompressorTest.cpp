// The refusals that need no decmpfs volume, on an ordinary directory.

#include "compression/FileCompressor.h"

#include "compression/EngineTestFiles.h"
#include "support/ScratchDirectory.h"
#include "support/UniqueFd.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstring>

namespace tolvane::compression {
namespace {

using Kind = FileCompressionError::Kind;
using testing::failureOf;
using testsupport::ScratchDirectory;

TEST(FileCompressorTest, AnOrdinaryVolumeCannotHoldCompressedFiles) {
    const ScratchDirectory scratch;
    const std::filesystem::path file = scratch / "a.txt";
    testing::writeFile(file, testing::textBytes(20'000));
    FileCompressor compressor;
    EXPECT_EQ(failureOf([&] { return compressor.compress(file); }),
              FileCompressionError(Kind::unsupportedVolume, file));
    EXPECT_EQ(failureOf([&] { return compressor.decompress(file); }), FileCompressionError(Kind::notCompressed, file));
    EXPECT_EQ(testing::readFile(file), testing::textBytes(20'000));
    EXPECT_TRUE(testing::workFilesIn(scratch.path()).empty());
}

TEST(FileCompressorTest, TheSizeLimitIsTwoGibibytesLessOne) {
    const ScratchDirectory scratch;
    FileCompressor compressor;
    testing::makeSparseFile(scratch / "over", 2'147'483'648);
    EXPECT_EQ(failureOf([&] { return compressor.compress(scratch / "over"); }),
              FileCompressionError(Kind::fileTooLargeForFormat, scratch / "over", 2'147'483'648));
    // The largest allowed size passes the check and fails only later, here
    // for want of a decmpfs volume.
    testing::makeSparseFile(scratch / "max", 2'147'483'647);
    EXPECT_EQ(failureOf([&] { return compressor.compress(scratch / "max"); }),
              FileCompressionError(Kind::unsupportedVolume, scratch / "max"));
    EXPECT_TRUE(testing::workFilesIn(scratch.path()).empty());
}

TEST(FileCompressorTest, ReadExactlyEndsOnlyWithTheWholeCount) {
    const ScratchDirectory scratch;
    const std::filesystem::path file = scratch / "ten";
    testing::writeFile(file, testing::textBytes(10));
    struct Case {
        const char* name;
        int flags;
        std::int64_t count;
        std::optional<std::vector<std::byte>> bytes;  // nothing: fails with `detail`
        std::string detail;
    };
    const Case cases[] = {
        {"nothing asked", O_RDONLY, 0, std::vector<std::byte>{}, ""},
        {"less than nothing asked", O_WRONLY, -1, std::vector<std::byte>{}, ""},
        {"all of it", O_RDONLY, 10, testing::textBytes(10), ""},
        {"the first part", O_RDONLY, 4, testing::textBytes(4), ""},
        {"more than there is", O_RDONLY, 20, std::nullopt, "unexpected EOF (got 10, expected 20)"},
        {"unreadable", O_WRONLY, 5, std::nullopt, std::string("read source: ") + std::strerror(EBADF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const support::UniqueFd fd(::open(file.c_str(), c.flags | O_CLOEXEC));
        ASSERT_TRUE(fd.isValid());
        try {
            EXPECT_EQ(readExactly(fd.get(), c.count, file), c.bytes);
        } catch (const FileCompressionError& error) {
            EXPECT_FALSE(c.bytes.has_value());
            EXPECT_EQ(error, FileCompressionError(Kind::ioError, file, 0, c.detail));
        }
    }
}

}  // namespace
}  // namespace tolvane::compression
