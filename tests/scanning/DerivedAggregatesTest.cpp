/*
 * Runs DerivedAggregates::compute on a fixed input and checks the rows, totals and savings it
 * returns. The fixture's parts are joined by IDs: loaded file lists are keyed by item ID, status
 * entries by row ID. The main test applies one change of filter, search or sort to a copy of that
 * input per case and expects the folder and compressable totals to stay the same throughout.
 * Further tests cover the figures on single rows, the direct aggregate call, cancellation, input
 * without registered items and name order.
 */
#include "scanning/DerivedAggregates.h"

#include "scanning/ScanningTestValues.h"

#include <gtest/gtest.h>

#include <stop_token>

namespace tolvane::scanning {
namespace {

using namespace testvalues;
using Input = DerivedAggregates::Input;

// Largest size that still counts as compressable: d.bin sits exactly on it and e.bin one byte
// above.
constexpr std::uint64_t maxBytes = 2'147'483'647;

// The row ID is the item ID behind "registered-", so D's row and its status entry are both found
// under registered-D.
TopItemRef item(const std::string& itemID, const std::string& kind, const std::string& name, const std::string& url,
                std::int64_t stars = 0) {
    return TopItemRef{"registered-" + itemID, itemID, kind, name, url, stars};
}

// A folder "Projects-txt" (F) whose files have every kind of entry, two
// files registered directly that also lie inside it (D: a.txt, E: b.txt by
// a path with a "." component), a lone file (G), a folder whose files are
// not loaded yet but whose totals are remembered (U), a folder that turned
// out empty (Z) and the loaded files of an item no longer registered (X).
class DerivedAggregatesTest : public testing::Test {
protected:
    DerivedAggregatesTest() {
        std::vector<std::pair<std::string, FileStatusEntry>> entries;
        DisplayRows rows;
        // Adds a row to folder F and, if given, an entry stored under that row's ID. Without an
        // entry, as for i.bin, the row's own size is all that is known.
        const auto add = [&](const std::string& name, std::optional<FileStatusEntry> entry, std::int64_t stars = 0,
                             std::optional<std::uint64_t> rowSize = std::nullopt,
                             std::optional<bool> rowCompressed = std::nullopt) {
            rows.push_back(fileRow("F", "/v/Proj/" + name, rowSize, stars, rowCompressed));
            if (entry) {
                entries.emplace_back(std::string(rows.back().id()), *entry);
            }
        };
        add("a.txt", compressed(10000, 4000), 5);
        add("b.txt", uncompressed(4096), 5);
        add("c.bin", uncompressed(4095));
        add("d.bin", uncompressed(maxBytes));
        add("e.bin", uncompressed(maxBytes + 1));
        add("f.bin", FileStatusEntry::error("unreadable"));
        add("g.bin", FileStatusEntry::notFound());
        add("h.bin", FileStatusEntry::notInspected(), 0, 10000, false);
        add("i.bin", std::nullopt, 0, 500);
        add("j.bin", loadedAs(FileCompressionStatus::sharedClone(2)));
        add("k.bin", loadedAs(FileCompressionStatus::datalessCloud()));
        add("l.bin", loadedAs(FileCompressionStatus::incompressible()));
        add("m.bin", compressed(3000, 4096));
        m_folderRows = std::make_shared<const DisplayRows>(std::move(rows));

        // D and E are a.txt and b.txt again under other row IDs, so each of these files has two
        // entries but must count once in the overall totals.
        entries.emplace_back("registered-D", compressed(10000, 4000));
        entries.emplace_back("registered-E", uncompressed(4096));
        const DisplayRow stray = fileRow("X", "/old/x.bin");
        entries.emplace_back(std::string(stray.id()), uncompressed(5000));

        m_summary.fileCount = 7;
        m_summary.compressedCount = 3;
        m_input.topItems = {item("F", "folder", "Projects-txt", "/v/Proj"),
                            item("D", "file", "file10.txt", "/v/Proj/a.txt", 5),
                            item("E", "file", "file2.md", "/v/Proj/./b.txt", 5),
                            item("G", "file", "image.png", "/v/other/image.png", 1),
                            item("U", "folder", "Unloaded", "/v/U"),
                            item("Z", "folder", "Zeta", "/v/Z")};
        // U is missing here because its files are not loaded, while Z has a loaded list with
        // nothing in it; the two are shown differently.
        m_input.children = {{"F", m_folderRows},
                            {"Z", std::make_shared<const DisplayRows>()},
                            {"X", std::make_shared<const DisplayRows>(DisplayRows{stray})}};
        m_input.entries = StatusEntries::fromPairs(std::move(entries));
        m_input.sortOrder = {{SortColumn::name, true}};
        // F has a remembered summary as well, which its loaded files must override.
        m_input.previousSummaries = {{"U", m_summary}, {"F", m_summary}};
    }

    // The counts follow from the 13 rows: a and m are compressed, b to e uncompressed, j and l
    // incompressible, k dataless, f and g errors, while h and i fall in none of these groups.
    static FolderAggregate folderTotals() {
        FolderAggregate totals;
        totals.totalCount = 13;
        totals.compressedCount = 2;
        totals.uncompressedCount = 4;
        totals.incompressibleCount = 2;
        totals.datalessCount = 1;
        totals.errorCount = 2;
        // Logical exceeds physical by 15,404: a saves 6000, m costs 1096, and h and i add their
        // row sizes of 10000 and 500 on the logical side only.
        totals.totalLogical = 4'295'013'986;
        totals.totalPhysical = 4'294'998'582;
        totals.starsHistogram = {{0, 11}, {5, 2}};
        totals.compressableCount = 3;  // b, d and the uninspected h
        // c.bin at 4095 bytes is one short of the lower limit, and e.bin is counted as oversized
        // instead.
        totals.compressableBytes = 4096 + maxBytes + 10000;
        totals.oversizedCount = 1;
        return totals;
    }

    static std::vector<std::string> names(const DisplayRows& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows) {
            out.emplace_back(row.displayName());
        }
        return out;
    }

    // Gives null when a filter has hidden the row. The pointer leads into rows, so it lasts only
    // as long as the result that owns them.
    const DisplayRow* rowOf(const DisplayRows& rows, std::string_view id) {
        for (const auto& row : rows) {
            if (row.id() == id) {
                return &row;
            }
        }
        return nullptr;
    }

    SharedDisplayRows m_folderRows;
    registration::FolderSummary m_summary;
    Input m_input;
};

TEST_F(DerivedAggregatesTest, FiltersSearchAndSortTable) {
    using Names = std::vector<std::string>;
    const Names allChildren{"a.txt", "b.txt", "c.bin", "d.bin", "e.bin", "f.bin", "g.bin",
                            "h.bin", "i.bin", "j.bin", "k.bin", "l.bin", "m.bin"};
    struct Case {
        const char* name;
        std::function<void(Input&)> set;
        Names rows;
        std::optional<Names> folderChildren;  // of F, when it is shown
        DerivedAggregates::ReductionStats reduction;
    };
    // The 6000 is what a.txt saves, 10000 down to 4000, counted once although D is the same file;
    // m.bin grew from 3000 to 4096 and is left out. The figure follows the visible rows and falls
    // to 0 when both a.txt and D are hidden. Rows without a known status, such as h, i, G and the
    // folders, pass the status filters. Search looks at names regardless of case, and matching
    // files do not bring back a folder whose own name does not match.
    const std::vector<Case> cases{
        {"no filter",
         [](Input&) {},
         {"file2.md", "file10.txt", "image.png", "Projects-txt", "Unloaded", "Zeta"},
         allChildren,
         {6000, 1}},
        {"kind file",
         [](Input& in) { in.kindFilter = KindFilter::file; },
         {"file2.md", "file10.txt", "image.png"},
         std::nullopt,
         {6000, 1}},
        {"kind folder",
         [](Input& in) { in.kindFilter = KindFilter::folder; },
         {"Projects-txt", "Unloaded", "Zeta"},
         std::nullopt,
         {0, 0}},
        {"status compressed",
         [](Input& in) { in.statusFilter = CompressionStatusFilter::compressed; },
         {"file10.txt", "image.png", "Projects-txt", "Unloaded", "Zeta"},
         Names{"a.txt", "h.bin", "i.bin", "m.bin"},
         {6000, 1}},
        {"status error",
         [](Input& in) { in.statusFilter = CompressionStatusFilter::error; },
         {"image.png", "Projects-txt", "Unloaded", "Zeta"},
         Names{"f.bin", "g.bin", "h.bin", "i.bin"},
         {0, 0}},
        {"search matching the folder",
         [](Input& in) { in.searchQuery = "TXT"; },
         {"file10.txt", "Projects-txt"},
         Names{"a.txt", "b.txt"},
         {6000, 1}},
        {"search matching only the folder",
         [](Input& in) { in.searchQuery = "proj"; },
         {"Projects-txt"},
         std::nullopt,
         {0, 0}},
        {"search matching files of a hidden folder",
         [](Input& in) { in.searchQuery = ".bin"; },
         {},
         std::nullopt,
         {0, 0}},
        {"size small",
         [](Input& in) { in.sizeFilter = SizeRangeFilter::small; },
         {"file2.md", "file10.txt", "image.png", "Projects-txt", "Unloaded", "Zeta"},
         Names{"a.txt", "b.txt", "c.bin", "f.bin", "g.bin", "h.bin", "i.bin", "j.bin", "k.bin", "l.bin", "m.bin"},
         {6000, 1}},
        {"five stars",
         [](Input& in) { in.minStars = 5; },
         {"file2.md", "file10.txt", "Projects-txt", "Unloaded", "Zeta"},
         Names{"a.txt", "b.txt"},
         {6000, 1}},
        {"status descending, then name",
         [](Input& in) {
             // Rows without a status come first here and are ordered by name, then uncompressed E,
             // then compressed D. F's files stay in their loaded order, as the sort reaches only
             // the top rows.
             in.sortOrder = {{SortColumn::status, false}, {SortColumn::name, true}};
         },
         {"image.png", "Projects-txt", "Unloaded", "Zeta", "file2.md", "file10.txt"},
         allChildren,
         {6000, 1}},
        {"kind descending keeps the item order",
         [](Input& in) {
             // The files tie with each other, as do the folders, so the sort has to be stable to
             // keep D, E, G and F, U, Z in input order.
             in.sortOrder = {{SortColumn::kind, false}};
         },
         {"file10.txt", "file2.md", "image.png", "Projects-txt", "Unloaded", "Zeta"},
         allChildren,
         {6000, 1}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        Input input = m_input;
        testCase.set(input);
        const auto result = DerivedAggregates::compute(input);
        ASSERT_TRUE(result.displayRows);
        EXPECT_EQ(names(*result.displayRows), testCase.rows);
        EXPECT_EQ(result.reductionStats, testCase.reduction);
        // Totals whatever the filters.
        EXPECT_EQ(result.compressableTotals, (DerivedAggregates::CompressableTotals{2, 4096 + maxBytes}));
        // F, Z and X have loaded lists, registered or not; U has none and so gets no aggregate.
        ASSERT_EQ(result.folderAggregates.size(), 3u);
        EXPECT_EQ(result.folderAggregates.at("F"), folderTotals());
        EXPECT_EQ(result.folderAggregates.at("Z"), FolderAggregate{});
        EXPECT_EQ(result.folderAggregates.at("X").compressableCount, 1);

        if (const auto* folder = rowOf(*result.displayRows, "registered-F")) {
            EXPECT_EQ(folder->folderAggregate(), folderTotals());
            EXPECT_FALSE(folder->previousSummary().has_value());
            EXPECT_EQ(folder->registeredItemID(), std::optional<std::string>("F"));
            if (testCase.folderChildren) {
                ASSERT_TRUE(folder->children());
                EXPECT_EQ(names(*folder->children()), *testCase.folderChildren);
            } else {
                EXPECT_FALSE(folder->children());
            }
        }
        if (const auto* unloaded = rowOf(*result.displayRows, "registered-U")) {
            EXPECT_EQ(unloaded->previousSummary(), m_summary);
            EXPECT_FALSE(unloaded->children());
            EXPECT_FALSE(unloaded->folderAggregate().has_value());
        }
        if (const auto* empty = rowOf(*result.displayRows, "registered-Z")) {
            // Z's empty list becomes no list at all, yet its all-zero aggregate still tells it
            // from the unloaded U.
            EXPECT_FALSE(empty->children());
            EXPECT_EQ(empty->folderAggregate(), FolderAggregate{});
        }
    }
}

TEST_F(DerivedAggregatesTest, RowsCarryTheirEntriesFigures) {
    auto result = DerivedAggregates::compute(m_input);
    const auto* folder = rowOf(*result.displayRows, "registered-F");
    ASSERT_TRUE(folder);
    // No filter: the loaded list itself, not a copy.
    EXPECT_EQ(folder->children(), m_folderRows);
    EXPECT_EQ(folder->kind(), DisplayRow::DisplayKind::folder);
    EXPECT_FALSE(folder->logicalSize().has_value());

    const auto* file = rowOf(*result.displayRows, "registered-D");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->physicalSize(), 4000u);
    // 4000 / 10000 rounds to the same double as the literal, so an exact comparison holds.
    EXPECT_EQ(file->ratio(), 0.4);
    EXPECT_EQ(file->isCompressed(), true);
    EXPECT_EQ(file->registeredItemID(), std::optional<std::string>("D"));
    EXPECT_EQ(file->stars(), 5);
    EXPECT_FALSE(file->mtime().has_value());  // nothing at that path

    // With a filter the listed rows are refreshed from their entries.
    m_input.statusFilter = CompressionStatusFilter::compressed;
    // Overwriting result invalidates the old rows, so folder has to be looked up again before it
    // is used.
    result = DerivedAggregates::compute(m_input);
    folder = rowOf(*result.displayRows, "registered-F");
    ASSERT_TRUE(folder && folder->children());
    const DisplayRow& a = folder->children()->front();
    EXPECT_EQ(a.physicalSize(), 4000u);
    EXPECT_EQ(a.isCompressed(), true);
    // The compressed filter leaves a, h, i and m, which puts h at index 1. Its size comes from the
    // row, but the row's false compression flag is dropped because the entry says it was not
    // inspected.
    const DisplayRow& h = (*folder->children())[1];
    EXPECT_EQ(h.displayName(), "h.bin");
    EXPECT_EQ(h.logicalSize(), 10000u);
    EXPECT_FALSE(h.isCompressed().has_value());
}

TEST_F(DerivedAggregatesTest, AggregateMatchesTheComputedOne) {
    // Both limits are inclusive: b.txt at 4096 and d.bin at maxBytes count as compressable.
    EXPECT_EQ(DerivedAggregates::aggregate(*m_folderRows, 4096, maxBytes, m_input.entries), folderTotals());
}

TEST_F(DerivedAggregatesTest, CancellationKeepsTotals) {
    std::stop_source stop;
    // Stop is requested before the call, so the rows and savings come back empty, though the list
    // is not null, while the totals are still complete.
    stop.request_stop();
    const auto result = DerivedAggregates::compute(m_input, stop.get_token());
    EXPECT_TRUE(result.displayRows->empty());
    EXPECT_EQ(result.reductionStats, (DerivedAggregates::ReductionStats{0, 0}));
    // The two are b.txt and d.bin: E is b.txt again, h has not been inspected, and X is not
    // registered.
    EXPECT_EQ(result.compressableTotals, (DerivedAggregates::CompressableTotals{2, 4096 + maxBytes}));
    EXPECT_EQ(result.folderAggregates.at("F"), folderTotals());
}

TEST(DerivedAggregatesEmptyTest, NoRegisteredItems) {
    Input input;
    // The list is aggregated under F, but with no registered item its 5000-byte file stays out of
    // the compressable totals.
    input.children = {{"F", std::make_shared<const DisplayRows>(DisplayRows{fileRow("F", "/x/y", 5000)})}};
    const auto result = DerivedAggregates::compute(input);
    EXPECT_TRUE(result.displayRows->empty());
    EXPECT_EQ(result.folderAggregates.at("F").totalCount, 1);
    EXPECT_EQ(result.reductionStats, (DerivedAggregates::ReductionStats{0, 0}));
    EXPECT_EQ(result.compressableTotals, (DerivedAggregates::CompressableTotals{0, 0}));
}

TEST(DerivedAggregatesSortTest, NamesCompareByNumberAndIgnoreCase) {
    Input input;
    for (const char* name : {"file10", "File2", "file1", "apple"}) {
        input.topItems.push_back(item(name, "file", name, std::string("/nowhere/") + name));
    }
    input.sortOrder = {{SortColumn::name, true}};
    auto result = DerivedAggregates::compute(input);
    std::vector<std::string> shown;
    for (const auto& row : *result.displayRows) {
        shown.emplace_back(row.displayName());
    }
    // Plain byte order would give File2, apple, file1, file10 instead.
    EXPECT_EQ(shown, (std::vector<std::string>{"apple", "file1", "File2", "file10"}));
}

}  // namespace
}  // namespace tolvane::scanning
