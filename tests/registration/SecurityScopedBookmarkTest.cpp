/*
 * Encodes places in a scratch tree as bookmark bytes, then resolves them, either at once or after
 * the disk or the bytes were changed. The order matters: a bookmark holds what identified the
 * place when it was encoded, so the tree is altered only afterwards. A registered folder must not
 * give way to another folder, while a registered file may be replaced as long as the folder
 * holding it is the same one.
 */
#include "registration/Errors.h"
#include "registration/SecurityScopedBookmark.h"

#include "registration/TreeBuilder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace tolvane::registration {
namespace {

using Resolved = SecurityScopedBookmark::Resolved;
using testing::TreeBuilder;

// Hands the caught error back as a value so that callers can check its kind and reason. If resolve
// succeeds, a test failure is recorded and a creationFailed error with an empty reason is
// returned, which the callers' checks for resolutionFailed reject as well.
BookmarkError resolutionError(const models::BookmarkData& bytes) {
    try {
        (void)SecurityScopedBookmark::resolve(bytes);
    } catch (const BookmarkError& error) {
        return error;
    }
    ADD_FAILURE() << "resolved";
    return BookmarkError(BookmarkError::Kind::creationFailed, "");
}

TEST(SecurityScopedBookmarkTest, RoundTripGivesTheCanonicalPath) {
    TreeBuilder tree;
    const auto folder = tree.folder("Photos");
    tree.link("alias", folder);
    // No folder x exists, so asking the kernel for this path as written would fail; it has to be
    // normalised as text, which also drops the trailing slash.
    const auto bookmark = SecurityScopedBookmark::encode(tree / "x/../Photos/./");
    EXPECT_EQ(SecurityScopedBookmark::resolve(bookmark), (Resolved{folder, false}));
    EXPECT_EQ(SecurityScopedBookmark::resolve(bookmark), SecurityScopedBookmark::resolve(bookmark));
    // A place registered through a link resolves to the path it was given.
    EXPECT_EQ(SecurityScopedBookmark::resolve(SecurityScopedBookmark::encode(tree / "alias")),
              (Resolved{tree / "alias", false}));

    // Names that are not UTF-8 keep their bytes.
    const auto odd = tree.file("caf\xE9.txt");
    EXPECT_EQ(SecurityScopedBookmark::resolve(SecurityScopedBookmark::encode(odd)).url.filename().native(),
              "caf\xE9.txt");
}

TEST(SecurityScopedBookmarkTest, APathThatNoLongerLeadsToThePlaceFails) {
    // Each old place is kept alive under another name so its inode is not
    // reused by what takes its name.
    struct Case {
        const char* name;
        std::function<void(TreeBuilder&, const std::filesystem::path&)> takeName;  // none: nothing there
        const char* fileReason;    // for a registered file; nothing: it resolves
        const char* folderReason;  // for a registered folder
    };
    const auto moveAway = [](TreeBuilder& tree, const std::filesystem::path& at) {
        std::filesystem::rename(at, tree / "moved");
    };
    const Case cases[] = {
        {"nothing there", moveAway, "errno=2", "errno=2"},
        // A file where a folder was is left to the search, which refuses it.
        {"another file (a file rewritten under its name)",
         [&](TreeBuilder& tree, const auto& at) {
             moveAway(tree, at);
             // A registered file held 1 byte and this one holds 2, so neither the inode nor the
             // size is a bar while the folder around it is the same.
             tree.file(at.lexically_relative(tree.root()), 2);
         },
         nullptr, nullptr},
        {"another folder",
         [&](TreeBuilder& tree, const auto& at) {
             moveAway(tree, at);
             tree.folder(at.lexically_relative(tree.root()));
         },
         "identity", "identity"},
        {"a link to a folder outside",
         [&](TreeBuilder& tree, const auto& at) {
             moveAway(tree, at);
             tree.link(at.lexically_relative(tree.root()), tree.folder("outside"));
         },
         "identity", "identity"},
        {"its folder swapped for a link to a folder outside holding a namesake",
         [](TreeBuilder& tree, const auto& at) {
             // Moving in/ takes the place along to moved/place, which is why its kind is looked up
             // there. The namesake gets the same kind and in/ becomes a link to outside/, so
             // in/place still exists but lies in another folder. That makes even a registered file
             // fail, unlike the plain replacement above.
             std::filesystem::rename(at.parent_path(), tree / "moved");
             const auto namesake = std::filesystem::path("outside") / at.filename();
             if (std::filesystem::is_directory(tree / "moved" / at.filename())) {
                 tree.folder(namesake);
             } else {
                 tree.file(namesake, 3);
             }
             tree.link(at.parent_path().lexically_relative(tree.root()), tree / "outside");
         },
         "identity", "identity"},
    };
    for (const bool isFolder : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (isFolder ? " (folder)" : " (file)"));
            TreeBuilder tree;
            const auto place = isFolder ? tree.folder("in/place") : tree.file("in/place", 1);
            const auto bookmark = SecurityScopedBookmark::encode(place);
            // Shows that the bookmark resolved before the name was taken, so a later failure comes
            // from the change.
            EXPECT_EQ(SecurityScopedBookmark::resolve(bookmark), (Resolved{place, false}));
            c.takeName(tree, place);
            const char* reason = isFolder ? c.folderReason : c.fileReason;
            if (reason == nullptr) {
                EXPECT_EQ(SecurityScopedBookmark::resolve(bookmark), (Resolved{place, false}));
                continue;
            }
            const BookmarkError error = resolutionError(bookmark);
            EXPECT_EQ(error.kind(), BookmarkError::Kind::resolutionFailed);
            EXPECT_NE(error.reason().find(reason), std::string::npos) << error.reason();
        }
    }
}

TEST(SecurityScopedBookmarkTest, TheWorkFolderIsThePlaceOrTheFolderHoldingIt) {
    TreeBuilder tree;
    const auto folder = tree.folder("Photos");
    const auto file = tree.file("Photos/a.jpg", 1);
    tree.link("alias", folder);
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    // Two folder paths and two file paths lead, directly or through the link, to the same Photos
    // folder, so one stat result is the expected identity for all four.
    for (const auto& [path, isFolder] : {std::pair{folder, true}, std::pair{tree / "alias", true},
                                         std::pair{file, false}, std::pair{tree / "alias" / "a.jpg", false}}) {
        const auto identity = SecurityScopedBookmark::workFolder(SecurityScopedBookmark::encode(path), isFolder);
        ASSERT_TRUE(identity) << path;
        EXPECT_EQ(identity->device, status.st_dev) << path;
        EXPECT_EQ(identity->inode, status.st_ino) << path;
    }
    // Bytes that cannot be read throw, whereas a readable bookmark without a folder identity gives
    // an empty result, as the first-format test below shows.
    EXPECT_THROW((void)SecurityScopedBookmark::workFolder(models::BookmarkData(64, std::byte{0x41}), true),
                 BookmarkError);
}

TEST(SecurityScopedBookmarkTest, AFileBookmarkOfTheFirstFormatResolvesWhateverStandsThere) {
    TreeBuilder tree;
    const auto file = tree.file("a.txt", 1);
    auto bookmark = SecurityScopedBookmark::encode(file);
    // The first format: version 1, without the folder's device and inode
    // nor the place's kind.
    bookmark[4] = std::byte{1};
    // Cuts the 17 bytes at offsets 38 to 54 and lets the rest of the bookmark move up behind
    // offset 37.
    bookmark.erase(bookmark.begin() + 38, bookmark.begin() + 55);
    // Renaming instead of deleting keeps the old inode in use, so the new a.txt is sure to be a
    // different file.
    std::filesystem::rename(file, tree / "moved");
    tree.file("a.txt", 2);
    EXPECT_EQ(SecurityScopedBookmark::resolve(bookmark), (Resolved{file, false}));
    EXPECT_FALSE(SecurityScopedBookmark::workFolder(bookmark, false));
}

TEST(SecurityScopedBookmarkTest, BytesThatAreNoBookmarkFail) {
    TreeBuilder tree;
    auto bookmark = SecurityScopedBookmark::encode(tree.file("a"));
    // Apart from the empty and garbage ones, the samples differ from a valid bookmark in one byte:
    // the last is missing, one is added, or the version byte at offset 4 is 9. Both the exact
    // length and the version therefore have to be checked.
    const struct {
        const char* name;
        models::BookmarkData bytes;
    } cases[] = {
        {"empty", {}},
        {"garbage", models::BookmarkData(64, std::byte{0x41})},
        {"truncated", models::BookmarkData(bookmark.begin(), bookmark.end() - 1)},
        {"longer",
         [&] {
             auto b = bookmark;
             b.push_back(std::byte{0});
             return b;
         }()},
        {"future version",
         [&] {
             auto b = bookmark;
             b[4] = std::byte{9};
             return b;
         }()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolutionError(c.bytes).kind(), BookmarkError::Kind::resolutionFailed) << c.name;
    }
    try {
        (void)SecurityScopedBookmark::encode(tree / "missing");
        ADD_FAILURE() << "encoded a missing place";
    } catch (const BookmarkError& error) {
        EXPECT_EQ(error.kind(), BookmarkError::Kind::creationFailed);
    }
    // The reasons are equal, so only the kind can make these two errors differ.
    EXPECT_FALSE(BookmarkError(BookmarkError::Kind::creationFailed, "x") ==
                 BookmarkError(BookmarkError::Kind::resolutionFailed, "x"));
    EXPECT_TRUE(SecurityScopedBookmark::startAccessing(tree.root()));
    SecurityScopedBookmark::stopAccessing(tree.root());
}

}  // namespace
}  // namespace tolvane::registration
