/*
 * Checks the values behind a list of files and folders: display text, sort keys, scan states, star
 * averages, attributes read from disk, and the paths that registered items resolve to. Rows are
 * built in memory from field sets, while the disk tests work in a scratch directory. Ids and
 * locations are compared as bytes, whereas display text is made valid UTF-8. Resolved locations
 * are remembered outside the items, so the tests that resolve items clear that memory at set
 * points to keep earlier lookups from deciding the outcome.
 */
#include "scanning/DisplayRow.h"
#include "scanning/FileAttributes.h"
#include "scanning/FolderScanState.h"
#include "scanning/ResolvedLocations.h"
#include "scanning/TopItemRef.h"

#include "models/RegisteredItem.h"
#include "registration/SecurityScopedBookmark.h"
#include "scanning/ScanningTestValues.h"
#include "support/ScratchDirectory.h"

#include <gtest/gtest.h>

#include <fstream>

namespace tolvane::scanning {
namespace {

using namespace testvalues;
using Kind = DisplayRow::DisplayKind;

DisplayRow rowAt(const std::string& path) {
    return fileRow("A", path);
}

TEST(DisplayRowTest, ParentPathDisplay) {
    struct Case {
        const char* path;
        const char* shown;
    };
    // The home folder matches by whole components, so /Users/ab is not shortened although it
    // begins with /Users/a. A file directly under the root has the parent "/", not an empty text.
    // The lone byte E9 is not valid UTF-8 and is shown as U+FFFD, the bytes EF BF BD.
    const std::vector<Case> cases{
        {"/Users/a/x.txt", "~"},
        {"/Users/a/Documents/x.txt", "~/Documents"},
        {"/Users/ab/x.txt", "/Users/ab"},
        {"/tmp/x", "/tmp"},
        {"/x", "/"},
        {"/Users/a/caf\xE9/x", "~/caf\xEF\xBF\xBD"},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(rowAt(testCase.path).parentPathDisplay("/Users/a"), testCase.shown) << testCase.path;
    }
}

TEST(DisplayRowTest, AverageStars) {
    struct Case {
        std::map<std::int64_t, std::int64_t> histogram;
        std::optional<std::int64_t> average;
    };
    // The mean is weighted by file count and rounded: (5 + 4) / 2 = 4.5 gives 5. Files with 0
    // stars count in the divisor, so (3 * 2 + 0) / 3 gives 2. A histogram whose counts add up to 0
    // has no average, even if it has a key.
    const std::vector<Case> cases{
        {{{5, 1}, {4, 1}}, 5}, {{{3, 2}, {0, 1}}, 2}, {{}, std::nullopt}, {{{2, 0}}, std::nullopt}, {{{1, 3}}, 1},
    };
    for (const auto& testCase : cases) {
        FolderAggregate aggregate;
        aggregate.starsHistogram = testCase.histogram;
        EXPECT_EQ(aggregate.averageStars(), testCase.average);
    }
}

DisplayRow folderRow(std::optional<FolderAggregate> aggregate) {
    DisplayRow::Fields fields;
    fields.id = "registered-F";
    fields.kind = Kind::folder;
    fields.url = "/f";
    // The scanned item's id is compared with this one, not with the row id.
    fields.registeredItemID = "F";
    fields.folderAggregate = std::move(aggregate);
    return DisplayRow(fields);
}

TEST(DisplayRowTest, FolderScanStates) {
    // One compressed and one failed file make up the total of 2: a failed inspection counts as
    // done.
    FolderAggregate complete;
    complete.totalCount = 2;
    complete.compressedCount = 1;
    complete.errorCount = 1;
    // One of the ten files has no result yet, which keeps the folder from counting as scanned.
    FolderAggregate partial;
    partial.totalCount = 10;
    partial.uncompressedCount = 9;
    struct Case {
        const char* name;
        DisplayRow row;
        std::optional<std::string> scanning;
        std::optional<FolderScanState> state;
    };
    // A scan of this very folder outweighs complete figures, while a scan of folder "G" has no
    // effect on it. An aggregate of 0 files out of 0 is scanned, but a missing aggregate is
    // unscanned. File rows get no state at all.
    const std::vector<Case> cases{
        {"file row", rowAt("/f/x"), std::string("F"), std::nullopt},
        {"being scanned, complete", folderRow(complete), std::string("F"), FolderScanState::scanning},
        {"no aggregate, other scan", folderRow(std::nullopt), std::string("G"), FolderScanState::unscanned},
        {"no aggregate, no scan", folderRow(std::nullopt), std::nullopt, FolderScanState::unscanned},
        {"empty folder", folderRow(FolderAggregate{}), std::nullopt, FolderScanState::scanned},
        {"complete", folderRow(complete), std::nullopt, FolderScanState::scanned},
        {"9 of 10", folderRow(partial), std::nullopt, FolderScanState::scanning},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(folderScanState(testCase.row, testCase.scanning), testCase.state) << testCase.name;
    }
}

TEST(DisplayRowTest, SortKeys) {
    DisplayRow plain = rowAt("/f/a");
    DisplayRow packed = rowAt("/f/b");
    packed.setStatusFigures(compressed(8000, 2000));
    DisplayRow open = rowAt("/f/c");
    open.setStatusFigures(uncompressed(0));
    struct Case {
        // A reference, so the three rows must outlive the case list.
        const DisplayRow& row;
        std::int64_t status;
        double ratio;
        std::uint64_t physical;
    };
    // Compressed sorts before uncompressed, and rows without a status come last. 2000 / 8000 gives
    // the ratio 0.25; a row without a ratio sorts as 1.0, one without a physical size as 0.
    const std::vector<Case> cases{{packed, 0, 0.25, 2000}, {open, 1, 1.0, 0}, {plain, 2, 1.0, 0}};
    for (const auto& testCase : cases) {
        EXPECT_EQ(testCase.row.statusSortKey(), testCase.status);
        EXPECT_EQ(testCase.row.ratioSortKey(), testCase.ratio);
        EXPECT_EQ(testCase.row.physicalSizeSortKey(), testCase.physical);
        // Holds for the packed row too: status figures with 8000 logical bytes leave the row's own
        // logical size alone.
        EXPECT_EQ(testCase.row.logicalSizeSortKey(), 0u);
        EXPECT_EQ(testCase.row.mtimeSortKey(), DisplayRow::Date::min());
        EXPECT_EQ(testCase.row.kindSortKey(), 1);
    }
    EXPECT_FALSE(open.ratio().has_value());  // logical size 0
    EXPECT_EQ(folderRow(std::nullopt).kindSortKey(), 0);
}

TEST(DisplayRowTest, FieldsRoundTripAndRowsKeepTheirBytes) {
    DisplayRow::Fields fields;
    fields.id = "child-A-/d/caf\xE9";
    fields.displayName = "caf\xE9";
    fields.kind = Kind::file;
    fields.url = "/d/caf\xE9";
    fields.mtime = DisplayRow::Date(std::chrono::seconds(1'700'000'000));
    fields.logicalSize = 12;
    fields.stars = 3;
    const DisplayRow row(fields);
    EXPECT_EQ(row.id(), fields.id);
    EXPECT_EQ(row.url(), fields.url);
    EXPECT_EQ(row.displayName(), "caf\xEF\xBF\xBD");  // display text only
    EXPECT_EQ(row.idHash(), statusKeyHash(fields.id));
    // A field that fields() lost or altered would make the rebuilt row unequal.
    EXPECT_EQ(DisplayRow(row.fields()), row);

    // Id and location change in their last byte and the display name stays, so the two rows look
    // alike but must not be equal.
    fields.id = "child-A-/d/caf\xE8";
    fields.url = "/d/caf\xE8";
    const DisplayRow sibling(fields);
    EXPECT_NE(sibling, row);
    EXPECT_EQ(sibling.displayName(), row.displayName());

    // A top-level row whose location is not part of its id.
    DisplayRow::Fields top;
    top.id = "registered-B";
    top.displayName = "Photos";
    top.kind = Kind::folder;
    top.url = "/Users/a/Photos";
    top.registeredItemID = "B";
    // The location of this row cannot be derived from its id, so the row has to keep it
    // separately.
    top.children = std::make_shared<const DisplayRows>(DisplayRows{row, sibling});
    const DisplayRow folder(top);
    EXPECT_EQ(folder.url(), "/Users/a/Photos");
    EXPECT_EQ(folder.displayName(), "Photos");
    EXPECT_EQ(DisplayRow(folder.fields()), folder);
    // One child fewer and nothing else changed: children take part in equality.
    top.children = std::make_shared<const DisplayRows>(DisplayRows{row});
    EXPECT_NE(DisplayRow(top), folder);
}

TEST(DisplayRowTest, FileAttributes) {
    testsupport::ScratchDirectory scratch;
    const auto file = scratch / "f.bin";
    std::ofstream(file) << "12345";
    const auto missing = fileAttributes((scratch / "missing").native(), true);
    // A missing file is no error; it yields empty attributes even when the size is asked for.
    EXPECT_EQ(missing, FileAttributes{});
    const auto folder = fileAttributes(scratch.path().native(), false);
    EXPECT_TRUE(folder.mtime.has_value());
    EXPECT_FALSE(folder.size.has_value());
    // A directory reports no size, even on request.
    EXPECT_FALSE(fileAttributes(scratch.path().native(), true).size.has_value());
    const auto sized = fileAttributes(file.native(), true);
    EXPECT_EQ(sized.size, 5u);
    EXPECT_TRUE(sized.mtime.has_value());
    // The second argument asks for the size. Without it the size stays empty, although the file
    // has one.
    EXPECT_FALSE(fileAttributes(file.native(), false).size.has_value());
}

TEST(DisplayRowTest, UnresolvableItemGetsThePlaceholderAndIsRetried) {
    testsupport::ScratchDirectory scratch;
    const auto place = scratch / "notes.txt";
    std::ofstream(place) << "x";
    models::RegisteredItem item(models::RegisteredItemFields{"0f0e0d0c-0b0a-4908-8706-050403020100",
                                                             registration::SecurityScopedBookmark::encode(place),
                                                             "file",
                                                             false,
                                                             {},
                                                             "notes.txt",
                                                             std::nullopt});
    // The bookmark was made while the file existed, so it now points at nothing.
    std::filesystem::remove(place);
    clearResolvedURLCache();

    const auto unresolved = TopItemRef::fromItem(item);
    // The placeholder is built from the item's name. It earns no stars, although its extension
    // would.
    EXPECT_EQ(unresolved.url, "/__unresolved__/notes.txt");
    EXPECT_EQ(unresolved.stars, 0);
    // Row and item ids carry the UUID in upper case, whatever case the item was registered with.
    EXPECT_EQ(unresolved.id, "registered-0F0E0D0C-0B0A-4908-8706-050403020100");
    EXPECT_EQ(unresolved.itemID, "0F0E0D0C-0B0A-4908-8706-050403020100");

    std::ofstream(place) << "back";
    // No clearing is needed here, because a failed resolution is not remembered.
    const auto resolved = TopItemRef::fromItem(item);
    EXPECT_EQ(resolved.url, place.native());
    EXPECT_GT(resolved.stars, 0);  // a text file
    // Remembered: gone again, still the same location.
    std::filesystem::remove(place);
    EXPECT_EQ(TopItemRef::fromItem(item).url, place.native());
    clearResolvedURLCache();
    // With the memory cleared the bookmark is resolved again, and this time it fails.
    EXPECT_EQ(TopItemRef::fromItem(item).url, "/__unresolved__/notes.txt");
}

TEST(DisplayRowTest, RegisteredFolderHasNoStars) {
    testsupport::ScratchDirectory scratch;
    // A folder named like a text file: rating it by extension alone would give it stars.
    const auto place = scratch / "photos.txt";
    std::filesystem::create_directory(place);
    models::RegisteredItem item(models::RegisteredItemFields{"11111111-2222-4333-8444-555555555555",
                                                             registration::SecurityScopedBookmark::encode(place),
                                                             "folder",
                                                             true,
                                                             {},
                                                             "photos.txt",
                                                             std::nullopt});
    clearResolvedURLCache();
    const auto ref = TopItemRef::fromItem(item);
    EXPECT_EQ(ref.url, place.native());
    EXPECT_EQ(ref.stars, 0);
    // Keeps the location from outliving the scratch directory in the shared memory.
    clearResolvedURLCache();
}

TEST(DisplayRowTest, PathExtensionAndRowIDs) {
    // The last dot of the last component decides. A leading dot starts a hidden name, a dot in a
    // parent folder does not count, and a trailing dot leaves nothing.
    EXPECT_EQ(pathExtension("/a/b.tar.gz"), "gz");
    EXPECT_EQ(pathExtension("/a/.profile"), "");
    EXPECT_EQ(pathExtension("/a.d/name"), "");
    EXPECT_EQ(pathExtension("name."), "");
    // The item id is turned to upper case, but the path is appended as it is.
    EXPECT_EQ(childRowID("0f0e0d0c-0b0a-4908-8706-050403020100", "/x/y"),
              "child-0F0E0D0C-0B0A-4908-8706-050403020100-/x/y");
    EXPECT_EQ(registeredRowID("0f0e0d0c-0b0a-4908-8706-050403020100"),
              "registered-0F0E0D0C-0B0A-4908-8706-050403020100");
}

}  // namespace
}  // namespace tolvane::scanning
