// The walk on a decmpfs volume, where hidden files may carry UF_HIDDEN
// instead of a leading dot and compressed files are flagged UF_COMPRESSED.

#include "platform/Platform.h"
#include "registration/FileSystemSearcher.h"
#include "registration/Errors.h"
#include "registration/FolderFileCounter.h"
#include "registration/SecurityScopedBookmark.h"
#include "support/MountedVolume.h"
#include "support/WithoutFileAccessOverride.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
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

TEST(VolumeSearchTest, APlaceOnAVolumeMountedAgainUnderAnotherDeviceNumberStillResolves) {
    TOLVANE_REQUIRE_FUSE();
    testsupport::MountedVolume volume;
    const auto place = volume.path() / "place";
    std::filesystem::create_directory(place);
    const auto bookmark = SecurityScopedBookmark::encode(place);
    struct stat status {};
    ASSERT_EQ(::stat(place.c_str(), &status), 0);
    ASSERT_EQ(major(status.st_dev), 0u) << "a volume's device number is an anonymous one";
    // The device number sits right after the magic and the format version.
    const auto withDevice = [&](std::uint64_t device) {
        auto bytes = bookmark;
        for (std::size_t i = 0; i < 8; ++i) {
            bytes[6 + i] = static_cast<std::byte>((device >> (8 * i)) & 0xff);
        }
        return bytes;
    };
    volume.restart();
    // Another anonymous number, as a later mount may give: the same place.
    EXPECT_EQ(SecurityScopedBookmark::resolve(withDevice(makedev(0, minor(status.st_dev) + 1))),
              (SecurityScopedBookmark::Resolved{place, false}));
    // A disk's number: another file system, whatever its inode numbers.
    EXPECT_THROW((void)SecurityScopedBookmark::resolve(withDevice(makedev(8, 1))), BookmarkError);
}

// A folder its owner made unreadable is still the place registered: what
// tells it apart (its device, inode and creation time) needs no read access.
// Another folder, a link, or the same inode with another creation time in
// its place is not.
TEST(VolumeSearchTest, AFolderThisUserMayNotReadIsStillThePlaceAndNoOtherIs) {
    TOLVANE_REQUIRE_FUSE();
    testsupport::MountedVolume volume;
    const auto place = volume.path() / "place";
    const auto other = volume.path() / "other";
    std::filesystem::create_directory(place);
    std::filesystem::create_directory(other);
    const auto bookmark = SecurityScopedBookmark::encode(place);
    // The creation time's seconds follow the magic, the version, the device and the inode.
    auto bornLater = bookmark;
    bornLater[6 + 8 + 8] = static_cast<std::byte>(std::to_integer<unsigned>(bornLater[6 + 8 + 8]) ^ 1U);
    for (const auto& folder : {place, other}) {
        std::filesystem::permissions(folder, std::filesystem::perms::none);
    }
    const testsupport::WithoutFileAccessOverride asAUser;
    if (::geteuid() == 0 && !asAUser.dropped()) {
        GTEST_SKIP() << "root reads every folder";
    }
    ASSERT_EQ(::opendir(place.c_str()), nullptr);
    ASSERT_EQ(errno, EACCES);

    EXPECT_EQ(SecurityScopedBookmark::resolve(bookmark), (SecurityScopedBookmark::Resolved{place, false}));
    EXPECT_THROW((void)SecurityScopedBookmark::resolve(bornLater), BookmarkError);

    std::filesystem::rename(place, volume.path() / "moved");
    std::filesystem::create_directory(place);
    std::filesystem::permissions(place, std::filesystem::perms::none);
    EXPECT_THROW((void)SecurityScopedBookmark::resolve(bookmark), BookmarkError);

    std::filesystem::remove(place);
    std::filesystem::create_directory_symlink(other, place);
    EXPECT_THROW((void)SecurityScopedBookmark::resolve(bookmark), BookmarkError);
}

}  // namespace
}  // namespace tolvane::registration
