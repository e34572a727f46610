// The search's compression checker on a Brisma volume: the plain check and
// the per-device one give the same answers.

#include "compression/FileCompressor.h"
#include "platform/Platform.h"
#include "views/tools/SearchCompressionChecker.h"

#include "support/MountedVolumeTest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace tolvane::views {
namespace {

class SearchCompressionCheckerVolumeTest : public testsupport::MountedVolumeTest {};

TEST_F(SearchCompressionCheckerVolumeTest, OnlyACompressedFileCountsAsCompressed) {
    const auto compressed = m_dir / "compressed.txt";
    const auto plain = m_dir / "plain.txt";
    const auto clone = m_dir / "clone.txt";
    // 64 KiB of one repeated letter compresses very well, so the compressed file is sure to have
    // something to gain.
    std::ofstream(compressed) << std::string(64 * 1024, 'a');
    std::ofstream(plain) << std::string(64 * 1024, 'b');
    (void)compression::FileCompressor().compress(compressed);
    // A clone is a distinct kind of file from an ordinary write, and it must still count as not
    // compressed.
    ASSERT_EQ(platform::clonefile(plain.c_str(), clone.c_str()), 0);

    // One checker serves the four paths, so an answer it remembers for the device is reused across
    // files that need different results.
    SearchCompressionChecker checker;
    const struct {
        std::filesystem::path path;
        bool expected;
    } cases[] = {{compressed, true}, {plain, false}, {clone, false}, {m_dir / "missing", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(isAlreadyCompressed(c.path), c.expected) << c.path;
        EXPECT_EQ(checker(c.path), c.expected) << c.path;
    }
}

}  // namespace
}  // namespace tolvane::views
