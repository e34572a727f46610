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

TEST(SecurityScopedBookmarkTest, NothingOrAnotherFileAtThePathFails) {
    // Keep each old place alive under another name so its inode is not
    // reused by what takes its name.
    struct Case {
        const char* name;
        std::function<void(TreeBuilder&, const std::filesystem::path&)> takeName;  // none: nothing there
        const char* reason;
    };
    const Case cases[] = {
        {"nothing there", nullptr, "errno=2"},
        {"another file", [](TreeBuilder& tree, const auto& at) { tree.file(at.filename().string(), 2); }, "identity"},
        {"another folder", [](TreeBuilder& tree, const auto& at) { tree.folder(at.filename().string()); }, "identity"},
        {"a link to a folder outside",
         [](TreeBuilder& tree, const auto& at) { tree.link(at.filename().string(), tree.folder("outside")); },
         "identity"},
    };
    for (const bool isFolder : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (isFolder ? " (folder)" : " (file)"));
            TreeBuilder tree;
            const auto place = isFolder ? tree.folder("place") : tree.file("place", 1);
            const auto bookmark = SecurityScopedBookmark::encode(place);
            EXPECT_EQ(SecurityScopedBookmark::resolve(bookmark), (Resolved{place, false}));
            std::filesystem::rename(place, tree / "moved");
            if (c.takeName) {
                c.takeName(tree, place);
            }
            const BookmarkError error = resolutionError(bookmark);
            EXPECT_EQ(error.kind(), BookmarkError::Kind::resolutionFailed);
            EXPECT_NE(error.reason().find(c.reason), std::string::npos) << error.reason();
        }
    }
}

TEST(SecurityScopedBookmarkTest, TheIdentityIsThePlacesAsRegistered) {
    TreeBuilder tree;
    const auto folder = tree.folder("Photos");
    tree.link("alias", folder);
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    for (const auto& path : {folder, tree / "alias"}) {
        const auto identity = SecurityScopedBookmark::identity(SecurityScopedBookmark::encode(path));
        EXPECT_EQ(identity.device, status.st_dev) << path;
        EXPECT_EQ(identity.inode, status.st_ino) << path;
    }
    EXPECT_THROW((void)SecurityScopedBookmark::identity(models::BookmarkData(64, std::byte{0x41})), BookmarkError);
}

TEST(SecurityScopedBookmarkTest, BytesThatAreNoBookmarkFail) {
    TreeBuilder tree;
    auto bookmark = SecurityScopedBookmark::encode(tree.file("a"));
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
    EXPECT_FALSE(BookmarkError(BookmarkError::Kind::creationFailed, "x") ==
                 BookmarkError(BookmarkError::Kind::resolutionFailed, "x"));
    EXPECT_TRUE(SecurityScopedBookmark::startAccessing(tree.root()));
    SecurityScopedBookmark::stopAccessing(tree.root());
}

}  // namespace
}  // namespace tolvane::registration
