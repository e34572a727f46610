#include "registration/Errors.h"
#include "registration/SecurityScopedBookmark.h"

#include "registration/TreeBuilder.h"

#include <gtest/gtest.h>

namespace tolvane::registration {
namespace {

using Resolved = SecurityScopedBookmark::Resolved;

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
    testing::TreeBuilder tree;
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

TEST(SecurityScopedBookmarkTest, AnotherFileAtThePathIsStaleAndNothingThereFails) {
    testing::TreeBuilder tree;
    const auto file = tree.file("a.txt", 1);
    const auto bookmark = SecurityScopedBookmark::encode(file);

    // Keep the old file alive under another name so its inode is not reused.
    std::filesystem::rename(file, tree / "moved.txt");
    EXPECT_EQ(resolutionError(bookmark).kind(), BookmarkError::Kind::resolutionFailed);
    EXPECT_NE(resolutionError(bookmark).reason().find("errno=2"), std::string::npos);

    tree.file("a.txt", 2);
    EXPECT_EQ(SecurityScopedBookmark::resolve(bookmark), (Resolved{file, true}));
}

TEST(SecurityScopedBookmarkTest, BytesThatAreNoBookmarkFail) {
    testing::TreeBuilder tree;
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
