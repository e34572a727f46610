// The refusals that need no decmpfs volume, on an ordinary directory.

#include "compression/FileCompressor.h"

#include "compression/EngineTestFiles.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

namespace tolvane::compression {
namespace {

using Kind = FileCompressionError::Kind;
using testing::failureOf;
using testsupport::ScratchDirectory;

// The two directions fail for different reasons on the same file: compress needs a volume that
// supports the format, while decompress finds nothing to undo. Either way the contents stay as
// they were and no work files are left behind.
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
    // Sparse, so the file has its full length without 2 GiB being written. The limit is 2^31 - 1 =
    // 2,147,483,647, and this file is one byte over. The size is judged before the volume, or the
    // error would be unsupportedVolume, and the refused size travels in the error's number.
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

}  // namespace
}  // namespace tolvane::compression
