/*
 * Covers the list filters and the predicate that combines them: kind, status, size, minimum stars
 * and name query. Most tests are tables that build a predicate with one filter narrowed and ask
 * one of its matching methods about an entry, a size or a name. The rest check that raw texts
 * convert back to their filter and that the predicate knows when it restricts anything.
 */
#include "scanning/DisplayRowPredicate.h"
#include "scanning/ListFilters.h"

#include "scanning/ScanningTestValues.h"

#include <gtest/gtest.h>

namespace tolvane::scanning {
namespace {

using namespace testvalues;

// The defaults leave everything except the status open, so a test can narrow a single filter and
// be sure that no other one rejects the row.
DisplayRowPredicate predicate(CompressionStatusFilter status, SizeRangeFilter size = SizeRangeFilter::all,
                              std::string query = {}, KindFilter kind = KindFilter::all, std::int64_t minStars = 0) {
    return DisplayRowPredicate(kind, status, size, minStars, std::move(query));
}

TEST(ListFiltersTest, SizeBucketsAtEveryEdge) {
    struct Case {
        std::uint64_t size;
        SizeRangeFilter bucket;
    };
    // Limits are decimal and belong to the bucket above them: 999'999 is small, 1'000'000 is
    // medium. UINT64_MAX shows that the last bucket has no upper end.
    const std::vector<Case> cases{{0, SizeRangeFilter::small},          {999'999, SizeRangeFilter::small},
                                  {1'000'000, SizeRangeFilter::medium}, {9'999'999, SizeRangeFilter::medium},
                                  {10'000'000, SizeRangeFilter::large}, {99'999'999, SizeRangeFilter::large},
                                  {100'000'000, SizeRangeFilter::huge}, {UINT64_MAX, SizeRangeFilter::huge}};
    for (const auto& testCase : cases) {
        for (const auto filter : allSizeRangeFilters) {
            // Apart from `all`, exactly one filter may accept a size, so a gap or an overlap
            // between buckets fails here.
            const bool expected = filter == SizeRangeFilter::all || filter == testCase.bucket;
            EXPECT_EQ(contains(filter, testCase.size), expected) << testCase.size << " " << rawValue(filter);
        }
    }
}

TEST(ListFiltersTest, StatusMatchesTable) {
    // Columns: all, compressed, uncompressed, error.
    struct Row {
        const char* name;
        FileStatusEntry entry;
        // Read by index into allCompressionStatusFilters, so that array must keep these four
        // filters in this order, or each row has to change with it.
        std::array<bool, 4> matches;
    };
    // Clones, dataless and incompressible files count neither as compressed nor as uncompressed
    // and show up under `all` alone. A missing file is grouped with the errors. An entry not yet
    // inspected passes each filter, as its status is still unknown.
    const std::vector<Row> table{
        {"compressed", compressed(5000, 100), {true, true, false, false}},
        {"uncompressed", uncompressed(5000), {true, false, true, false}},
        {"clone", loadedAs(FileCompressionStatus::sharedClone(2)), {true, false, false, false}},
        {"dataless", loadedAs(FileCompressionStatus::datalessCloud()), {true, false, false, false}},
        {"incompressible", loadedAs(FileCompressionStatus::incompressible()), {true, false, false, false}},
        {"error", FileStatusEntry::error("x"), {true, false, false, true}},
        {"notFound", FileStatusEntry::notFound(), {true, false, false, true}},
        {"notInspected", FileStatusEntry::notInspected(), {true, true, true, true}},
    };
    for (const auto& row : table) {
        for (std::size_t column = 0; column < allCompressionStatusFilters.size(); ++column) {
            EXPECT_EQ(predicate(allCompressionStatusFilters[column]).statusMatches(row.entry), row.matches[column])
                << row.name << " / " << rawValue(allCompressionStatusFilters[column]);
        }
    }
}

TEST(ListFiltersTest, SizeMatchesPassesRowsWithoutKnownSize) {
    // The huge bucket starts at 100'000'000, so a known size of 5000 is rejected. Entries that
    // carry no size must pass even this filter, or errors and files awaiting inspection would
    // vanish from the list.
    const auto huge = predicate(CompressionStatusFilter::all, SizeRangeFilter::huge);
    EXPECT_TRUE(huge.sizeMatches(FileStatusEntry::error("x")));
    EXPECT_TRUE(huge.sizeMatches(FileStatusEntry::notInspected()));
    EXPECT_FALSE(huge.sizeMatches(uncompressed(5000)));
    EXPECT_TRUE(huge.sizeMatches(uncompressed(100'000'000)));
    EXPECT_TRUE(predicate(CompressionStatusFilter::all).sizeMatches(uncompressed(5000)));
}

TEST(ListFiltersTest, RawValuesRoundTripAndOtherTextsGiveNothing) {
    for (const auto filter : allCompressionStatusFilters) {
        EXPECT_EQ(compressionStatusFilterFromRaw(rawValue(filter)), filter);
    }
    for (const auto filter : allSizeRangeFilters) {
        EXPECT_EQ(sizeRangeFilterFromRaw(rawValue(filter)), filter);
    }
    for (const auto filter : allKindFilters) {
        EXPECT_EQ(kindFilterFromRaw(rawValue(filter)), filter);
    }
    // Raw texts are compared exactly. Another letter case or an empty text gives nullopt, not a
    // fallback to `all`, so the caller has to choose its own default.
    EXPECT_EQ(compressionStatusFilterFromRaw("Compressed"), std::nullopt);
    EXPECT_EQ(sizeRangeFilterFromRaw("HUGE"), std::nullopt);
    EXPECT_EQ(kindFilterFromRaw(""), std::nullopt);
    // The range sign is U+301C, the wave dash, which looks much like U+FF5E but does not compare
    // equal to it.
    EXPECT_EQ(label(SizeRangeFilter::medium), QString::fromUtf8("1\u301c10 MB"));
    EXPECT_EQ(label(CompressionStatusFilter::uncompressed), QString::fromUtf8("未圧縮"));
    EXPECT_EQ(label(KindFilter::folder), QString::fromUtf8("フォルダ"));
}

TEST(ListFiltersTest, IsActive) {
    struct Case {
        DisplayRowPredicate predicate;
        bool active;
    };
    // A single space counts as a query, so the text is not trimmed before the check. Minimum stars
    // restrict from 1 upwards; 0 and -1 both leave the predicate inactive.
    const std::vector<Case> cases{
        {predicate(CompressionStatusFilter::all), false},
        {predicate(CompressionStatusFilter::all, SizeRangeFilter::all, " "), true},
        {predicate(CompressionStatusFilter::error), true},
        {predicate(CompressionStatusFilter::all, SizeRangeFilter::small), true},
        {predicate(CompressionStatusFilter::all, SizeRangeFilter::all, "", KindFilter::file), true},
        {predicate(CompressionStatusFilter::all, SizeRangeFilter::all, "", KindFilter::all, 1), true},
        {predicate(CompressionStatusFilter::all, SizeRangeFilter::all, "", KindFilter::all, -1), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(cases[i].predicate.isActive(), cases[i].active) << i;
    }
}

TEST(ListFiltersTest, NameTestIgnoresLetterCase) {
    struct Case {
        const char* query;
        const char* name;
        bool matches;
    };
    // The query may match anywhere in the name. U+212A, the Kelvin sign, folds to a plain k, so
    // lowering ASCII letters alone would fail that row, as it would the accented one. The last row
    // has a query longer than the name, which must simply not match.
    const std::vector<Case> cases{
        {"", "anything", true},
        {"abc", "xABCy.txt", true},
        {"ABC", "abc", true},
        {"abd", "abc", false},
        {"café", "CAFÉ.txt", true},
        {"k", "\u212a.txt", true},
        {"txt", "caf\xEF\xBF\xBD.txt", true},
        {"longer than", "short", false},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(
            predicate(CompressionStatusFilter::all, SizeRangeFilter::all, testCase.query).nameMatches(testCase.name),
            testCase.matches)
            << testCase.query << " in " << testCase.name;
    }
}

}  // namespace
}  // namespace tolvane::scanning
