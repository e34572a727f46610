// The walk on a decmpfs volume, where hidden files may carry UF_HIDDEN
// instead of a leading dot and compressed files are flagged UF_COMPRESSED.

#include "platform/Platform.h"
#include "registration/FileSystemSearcher.h"
#include "registration/FolderFileCounter.h"
#include "registration/SecurityScopedBookmark.h"
#include "support/MountedVolume.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace tolvane::registration {
namespace {

bool hasCompressedFlag(const std::filesystem::path& url) {
    platform::FileStatus status;
    return platform::lstat(url.c_str(), &status) == 0 && (status.flags & platform::UF_COMPRESSED) != 0;
}

TEST(VolumeSearchTest, HiddenFlagAndCheckerAnswersReachTheCandidates) {
    TOLVANE_REQUIRE_FUSE();
    testsupport::MountedVolume volume;
    const auto root = volume.path();
    std::filesystem::create_directories(root / "sub");
    for (const char* name : {"plain.txt", "flagged.txt", "sub/inner.txt", ".dotted"}) {
        std::ofstream(root / name) << "content";
    }
    ASSERT_EQ(platform::chflags((root / "flagged.txt").c_str(), platform::UF_HIDDEN), 0);

    SearchCriteria criteria;
    criteria.rootURL = root;
    criteria.recursive = true;
    const auto found = FileSystemSearcher(hasCompressedFlag).search(criteria);
    std::map<std::string, bool> hidden;
    for (const auto& candidate : found) {
        hidden[candidate.url().lexically_relative(root).native()] = candidate.isHidden;
        EXPECT_EQ(candidate.size, 7u);
        EXPECT_FALSE(candidate.isAlreadyCompressed);
    }
    EXPECT_EQ(hidden, (std::map<std::string, bool>{
                          {".dotted", true}, {"flagged.txt", true}, {"plain.txt", false}, {"sub/inner.txt", false}}));

    criteria.excludeHidden = true;
    EXPECT_EQ(FileSystemSearcher(alwaysNotCompressed).search(criteria).size(), 2u);
    EXPECT_EQ(FolderFileCounter().count(root, true), 4);

    // A bookmark made on the volume resolves there, with its creation time.
    const auto bookmark = SecurityScopedBookmark::encode(root / "plain.txt");
    EXPECT_EQ(SecurityScopedBookmark::resolve(bookmark), (SecurityScopedBookmark::Resolved{root / "plain.txt", false}));
}

}  // namespace
}  // namespace tolvane::registration
