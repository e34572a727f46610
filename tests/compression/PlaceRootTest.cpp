/*
 * Checks that files are reached only beneath a chosen folder, the place, and that a swap made on
 * disk during the work is noticed. PlaceRoot::open holds the folder, FileAt::resolve walks from it
 * to a file, and lstatOrThrow and openAndLock then work on the result. Several tests rename
 * folders or put links in their way between these steps, so the order of the statements is the
 * point of the test. The last two cover a place opened by its recorded identity and one that is
 * unavailable.
 */
#include "compression/PlaceRoot.h"

#include "compression/EngineTestFiles.h"
#include "compression/FileCompressing.h"
#include "compression/FileStatusChecks.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <optional>

namespace tolvane::compression {
namespace {

using Kind = FileCompressionError::Kind;
namespace fs = std::filesystem;

// A place with a folder, a file in it, a link to a folder outside and a
// file outside reached through it.
class PlaceRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(scratch / "place" / "sub");
        fs::create_directories(scratch / "outside");
        testing::writeFile(scratch / "place" / "sub" / "a.txt", testing::textBytes(10));
        testing::writeFile(scratch / "place" / "top.txt", testing::textBytes(10));
        testing::writeFile(scratch / "place" / "plain", testing::textBytes(10));
        // Has the same name as the file in sub, so a folder swapped for a link to outside would
        // lead to a real file and not just to an error.
        testing::writeFile(scratch / "outside" / "a.txt", testing::textBytes(10));
        fs::create_directory_symlink(scratch / "outside", scratch / "place" / "link");
        // Opened once the tree is complete. If this fails, the assertion below keeps the test body
        // from running with a null place.
        place = PlaceRoot::open(scratch / "place");
        ASSERT_TRUE(place);
    }

    // Declared before place and so destroyed after it: the open folder is let go first.
    testsupport::ScratchDirectory scratch;
    std::shared_ptr<const PlaceRoot> place;
};

TEST_F(PlaceRootTest, AFileIsReachedOnlyBeneathThePlaceWithoutALink) {
    struct Case {
        const char* name;
        fs::path url;
        std::optional<Kind> refusal;  // nothing: resolves to the file itself
    };
    const fs::path root = scratch / "place";
    // What counts is where the path leads once "." and ".." are worked out, not whether it
    // contains them: leaving by ".." is refused, leaving and coming back is accepted. "place-copy"
    // begins with the same letters as "place", so the comparison has to end at a whole path
    // component. That folder is never created, yet the refusal is not fileNotFound.
    const Case cases[] = {
        {"in a folder", root / "sub" / "a.txt", std::nullopt},
        {"at the top", root / "top.txt", std::nullopt},
        {"spelt loosely", scratch.path().native() + "/place/./sub//a.txt", std::nullopt},
        {"through a link to outside", root / "link" / "a.txt", Kind::fileChangedDuringOperation},
        {"below a file", root / "plain" / "a.txt", Kind::fileChangedDuringOperation},
        {"out by ..", root / "sub" / ".." / ".." / "outside" / "a.txt", Kind::fileChangedDuringOperation},
        {"not in the place", scratch / "outside" / "a.txt", Kind::fileChangedDuringOperation},
        {"beside it, its name longer", scratch.path().native() + "/place-copy/a.txt", Kind::fileChangedDuringOperation},
        {"back in by ..", scratch.path().native() + "/place/../place/sub/a.txt", std::nullopt},
        {"in a missing folder", root / "gone" / "a.txt", Kind::fileNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const FileAt file = FileAt::resolve(c.url, place.get());
            EXPECT_FALSE(c.refusal) << "resolved";
            // The url keeps the caller's spelling, "." and ".." included, so errors name the path
            // that was asked for.
            EXPECT_EQ(file.url(), c.url);
            struct stat reached {};
            struct stat expected {};
            ASSERT_EQ(::lstat(file.path(), &reached), 0);
            ASSERT_EQ(::lstat(c.url.c_str(), &expected), 0);
            // Compares inodes because file.path() need not be spelt like the url; both must lead
            // to the same file.
            EXPECT_EQ(reached.st_ino, expected.st_ino);
        } catch (const FileCompressionError& error) {
            // An empty refusal equals no kind, so an unexpected exception in a case that should
            // resolve fails here too.
            EXPECT_EQ(c.refusal, error.kind()) << error.what();
            EXPECT_EQ(error.url(), c.url);
        }
    }
}

TEST_F(PlaceRootTest, AFolderSwappedForALinkAfterTheFileWasReachedIsNotFollowed) {
    // Once reached, the file's folder is the one examined: a link put in
    // its place leads the steps that follow nowhere else.
    const FileAt file = FileAt::resolve(scratch / "place" / "sub" / "a.txt", place.get());
    const platform::FileStatus before = lstatOrThrow(file);
    fs::rename(scratch / "place" / "sub", scratch / "place" / "away");
    fs::create_directory_symlink(scratch / "outside", scratch / "place" / "sub");
    // The url now leads through the link to outside, but file still finds the inode recorded
    // before the swap.
    EXPECT_EQ(lstatOrThrow(file).ino, before.ino);
    EXPECT_NE(lstatOrThrow(file).ino, lstatOrThrow(scratch / "outside" / "a.txt").ino);
    // The record taken before the swap still fits, so moving the folder alone does not count as a
    // change to the file.
    EXPECT_EQ(openAndLock(file, before).isValid(), true);
    try {
        (void)FileAt::resolve(scratch / "place" / "sub" / "a.txt", place.get());
        ADD_FAILURE() << "resolved through the link";
    } catch (const FileCompressionError& error) {
        EXPECT_EQ(error.kind(), Kind::fileChangedDuringOperation);
    }
}

// Both files hold the same ten bytes, so neither size nor contents can give the replacement away.
// The record taken before the rename is what openAndLock has to compare with the file it opened.
TEST_F(PlaceRootTest, AFileReplacedBetweenItsCheckAndItsLockIsRefused) {
    testing::writeFile(scratch / "place" / "other", testing::textBytes(10));
    const FileAt file = FileAt::resolve(scratch / "place" / "top.txt", place.get());
    const platform::FileStatus before = lstatOrThrow(file);
    fs::rename(scratch / "place" / "other", scratch / "place" / "top.txt");
    try {
        (void)openAndLock(file, before);
        ADD_FAILURE() << "locked another file";
    } catch (const FileCompressionError& error) {
        EXPECT_EQ(error, FileCompressionError(Kind::fileChangedDuringOperation, file.url()));
    }
}

TEST_F(PlaceRootTest, ARegisteredPlaceOpensOnlyWhileItIsTheOneRegistered) {
    // Uses stat, which follows links, so the identity is that of the folder a path finally leads
    // to.
    const auto identityOf = [](const fs::path& path) {
        struct stat status {};
        EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
        return PlaceIdentity{status.st_dev, status.st_ino};
    };
    const fs::path root = scratch / "place";
    const PlaceIdentity folder = identityOf(root);
    fs::create_directory_symlink(root, scratch / "alias");

    struct Case {
        const char* name;
        fs::path path;
        // Rearranges the disk just before the place is opened; null leaves it as it is.
        std::function<void()> change;
        bool opens;
    };
    const auto swapFor = [&](const fs::path& target) {
        // The target is captured by value: the argument is a temporary that is gone by the time
        // the loop runs the change.
        return [&, target] {
            fs::rename(root, scratch / "place.real");
            fs::create_directory_symlink(target, root);
        };
    };
    // The device and inode decide, not the path. A link that leads to the registered folder opens,
    // even when the folder has moved to place.real, while a new folder at the old path does not.
    const Case cases[] = {
        {"the folder", root, nullptr, true},
        {"the folder through a link it was registered by", scratch / "alias", nullptr, true},
        {"the folder swapped for a link to outside", root, swapFor(scratch / "outside"), false},
        {"the folder swapped for a link to itself moved", root, swapFor(scratch / "place.real"), true},
        {"the folder swapped for another folder", root,
         [&] {
             fs::rename(root, scratch / "place.real");
             fs::create_directory(root);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.change) {
            c.change();
        }
        // Cleared so that the ESTALE checked below can only have been set after this point.
        errno = 0;
        const auto opened = PlaceRoot::open(c.path, folder);
        EXPECT_EQ(opened != nullptr, c.opens);
        if (opened) {
            // Asks the open descriptor which folder it holds, since the path alone could not show
            // it.
            EXPECT_EQ(identityOf(FileAt::descriptorPath(opened->fd())), folder);
        } else {
            EXPECT_EQ(errno, ESTALE);
        }
        // Puts the tree back for the next case. remove takes away the link itself, not its target,
        // or else the new empty folder; the rename then needs the old name to be free.
        if (c.change) {
            fs::remove(root);
            fs::rename(scratch / "place.real", root);
        }
    }
}

// Both files exist on disk, yet they are reported as not found: resolve must not fall back to the
// plain path when the place could not be opened.
TEST_F(PlaceRootTest, TheFilesOfAnUnavailablePlaceAreNotFound) {
    const auto unavailable = PlaceRoot::unavailable(scratch / "place");
    for (const fs::path& url : {scratch / "place" / "top.txt", scratch / "place" / "sub" / "a.txt"}) {
        try {
            (void)FileAt::resolve(url, unavailable.get());
            ADD_FAILURE() << "resolved " << url;
        } catch (const FileCompressionError& error) {
            EXPECT_EQ(error, FileCompressionError(Kind::fileNotFound, url));
        }
    }
}

}  // namespace
}  // namespace tolvane::compression
