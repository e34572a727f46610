/*
 * Tests the rules by which a compression request waits for folders whose scan is not complete. The
 * first test passes selected rows and the folder being scanned to waitingFolderRows and checks
 * which rows come back. The second covers the functions that shorten the waiting list, tell when
 * it is done and pick the next folder. No scan runs; all states are built by hand.
 */
#include "operations/DeferredCompression.h"

#include "operations/RunFixture.h"

#include <gtest/gtest.h>

namespace tolvane::operations {
namespace {

using scanning::DisplayRow;
using scanning::FolderAggregate;
using scanning::FolderScanState;
using testing::fileRow;
using testing::folderRow;

// Splits withStatus over two counters without losing the odd one: 9 gives 4 compressed and 5
// uncompressed. With a total of 10, one file is then left without a status.
FolderAggregate aggregate(std::int64_t total, std::int64_t withStatus) {
    FolderAggregate a;
    a.totalCount = total;
    a.compressedCount = withStatus / 2;
    a.uncompressedCount = withStatus - withStatus / 2;
    return a;
}

// A missing list and an empty one both give no ids, so callers must compare has_value() first.
std::vector<std::string> idsOf(const std::optional<std::vector<DisplayRow>>& rows) {
    std::vector<std::string> ids;
    if (rows) {
        for (const DisplayRow& row : *rows) {
            ids.emplace_back(row.id());
        }
    }
    return ids;
}

TEST(DeferredCompression, WhichFoldersARequestWaitsFor) {
    const DisplayRow complete = folderRow("A", aggregate(10, 10), "A");
    const DisplayRow partial = folderRow("B", aggregate(10, 9), "B");
    const DisplayRow unloaded = folderRow("C", std::nullopt, "C");
    // A fully counted folder whose registered identifier is taken away. It behaves the other way
    // round from a normal complete folder in the cases below: it is returned when no scan runs and
    // not while A is scanned.
    DisplayRow::Fields anonymousFields = folderRow("X", aggregate(1, 1)).fields();
    anonymousFields.registeredItemID.reset();
    anonymousFields.id = "registered-anonymous";
    const DisplayRow anonymous(anonymousFields);
    struct Case {
        const char* name;
        std::vector<DisplayRow> rows;
        std::optional<std::string> scanning;
        std::optional<std::vector<std::string>> waiting;
    };
    const Case cases[] = {
        {"files only", {fileRow("/a", 1), fileRow("/b", 2)}, std::nullopt, std::nullopt},
        {"every file has a status", {complete}, std::nullopt, std::nullopt},
        {"one file without a status", {complete, partial}, std::nullopt, {{"registered-B"}}},
        {"the folder being scanned", {complete}, "A", {{"registered-A"}}},
        {"no totals yet", {unloaded, fileRow("/a", 1)}, "Z", {{"registered-C"}}},
        {"no identifier and no scan", {anonymous}, std::nullopt, {{"registered-anonymous"}}},
        {"no identifier during a scan", {anonymous}, "A", std::nullopt},
        {"selection order kept",
         {unloaded, complete, partial},
         "A",
         {{"registered-C", "registered-A", "registered-B"}}},
    };
    for (const Case& c : cases) {
        const auto waiting = DeferredCompression::waitingFolderRows(c.rows, c.scanning);
        EXPECT_EQ(waiting.has_value(), c.waiting.has_value()) << c.name;
        if (c.waiting) {
            EXPECT_EQ(idsOf(waiting), *c.waiting) << c.name;
        }
    }
}

TEST(DeferredCompression, TheSmallRules) {
    // Only the finished id is taken out; order and duplicates stay.
    EXPECT_EQ(DeferredCompression::remainingFolderIDs({"A", "B", "A"}, {"B"}), (std::vector<std::string>{"A", "A"}));
    // An empty list counts as done, but a folder with no known state counts as not scanned.
    EXPECT_TRUE(DeferredCompression::allFoldersScanned({}, {}));
    EXPECT_FALSE(DeferredCompression::allFoldersScanned({"A"}, {}));
    EXPECT_FALSE(DeferredCompression::allFoldersScanned(
        {"A", "B"}, {{"A", FolderScanState::scanned}, {"B", FolderScanState::scanning}}));
    EXPECT_TRUE(DeferredCompression::allFoldersScanned({"A"}, {{"A", FolderScanState::scanned}}));
    // The second list decides the order: D is not waiting, and C stands before B there. When
    // nothing in it is waiting, the first waiting id is taken.
    EXPECT_EQ(DeferredCompression::nextFolderID({"A", "B", "C"}, {"D", "C", "B"}), "C");
    EXPECT_EQ(DeferredCompression::nextFolderID({"A", "B", "C"}, {"D"}), "A");
    EXPECT_EQ(DeferredCompression::nextFolderID({}, {"D"}), std::nullopt);
    EXPECT_EQ((DeferredCompression{{"r"}, {"A"}, {"A"}}), (DeferredCompression{{"r"}, {"A"}, {"A"}}));
}

}  // namespace
}  // namespace tolvane::operations
