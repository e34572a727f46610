// The search's compression checker off a compression volume: answers as
// the inspection does, without inspecting.

#include "views/tools/SearchCompressionChecker.h"

#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace tolvane::views {
namespace {

TEST(SearchCompressionCheckerTest, OffAVolumeAnswersFalseWithoutInspecting) {
    testsupport::ScratchDirectory scratch;
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 5; ++i) {
        files.push_back(scratch.path() / ("f" + std::to_string(i)));
        // The temporary stream closes at the end of the statement, so the bytes are written before
        // the checker looks at the file.
        std::ofstream(files.back()) << std::string(8192, 'a');
    }
    int inspected = 0;
    int volumeQueries = 0;
    SearchCompressionChecker checker(
        [&](const std::filesystem::path&) {
            // The inspection would answer true, so a call made by mistake shows up both in the
            // count and as a wrong answer.
            ++inspected;
            return true;
        },
        [&](const std::filesystem::path&) {
            ++volumeQueries;
            return false;
        });
    for (const auto& file : files) {
        EXPECT_FALSE(checker(file));
        EXPECT_EQ(isAlreadyCompressed(file), false);
    }
    // A missing file gets false as well, and the single volume query counted below includes this
    // lookup.
    EXPECT_FALSE(checker(scratch.path() / "missing"));
    EXPECT_EQ(inspected, 0);
    EXPECT_EQ(volumeQueries, 1);  // one device, asked once
}

TEST(SearchCompressionCheckerTest, OnAVolumeTheInspectionAnswers) {
    testsupport::ScratchDirectory scratch;
    const auto yes = scratch.path() / "yes";
    const auto no = scratch.path() / "no";
    std::ofstream(yes) << "y";
    std::ofstream(no) << "n";
    // The injected inspection decides by path alone and the volume query says yes for any path, so
    // the scratch folder need not be on a compression volume.
    SearchCompressionChecker checker([&](const std::filesystem::path& url) { return url == yes; },
                                     [](const std::filesystem::path&) { return true; });
    EXPECT_TRUE(checker(yes));
    EXPECT_FALSE(checker(no));
    // This is the plain check, which has no injected callbacks and answers false for a missing
    // file instead of throwing.
    EXPECT_FALSE(isAlreadyCompressed(scratch.path() / "missing"));
}

}  // namespace
}  // namespace tolvane::views
