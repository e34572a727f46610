/*
 * Checks that a RowSelection holding whole lists as marks answers exactly like a plain set of row
 * identifiers. files() and copyOf() build immutable shared lists; selectWholeList() marks such a
 * list under its parent's identifier, erase() and setMarkedRuns() take rows out of the mark, and
 * followList() moves the mark to a newer list. Rows outside a marked list are kept as single
 * identifiers beside it. The tests compare size(), contains() and ids() after each step, mostly
 * with f0, f1 and so on as the rows.
 */
#include "views/main/RowSelection.h"

#include "scanning/ScanningTestValues.h"

#include <gtest/gtest.h>

#include <string>

namespace tolvane::views {
namespace {

using namespace scanning::testvalues;
using scanning::DisplayRow;
using scanning::DisplayRows;
using scanning::SharedDisplayRows;

const std::string itemA = "AAAAAAAA-0000-4000-8000-000000000001";
const std::string parentA = "registered-" + itemA;

// The range leaves out `to`: files(0, 100) gives f0 to f99, and files(100, 101) just f100.
SharedDisplayRows files(int from, int to) {
    DisplayRows rows;
    for (int i = from; i < to; ++i) {
        rows.push_back(fileRow(itemA, "/d/f" + std::to_string(i)));
    }
    return std::make_shared<const DisplayRows>(std::move(rows));
}

// Has to match the identifier that fileRow() builds for the same path, since the tests look rows
// up with it.
std::string idOf(int i) {
    return "child-" + itemA + "-/d/f" + std::to_string(i);
}

// Every row of `other`, copied: the same identifiers from another list.
SharedDisplayRows copyOf(const SharedDisplayRows& list, int step = 1) {
    DisplayRows rows;
    // With a step of 7, position 3 of the copy holds row 21, so positions in the two lists do not
    // agree and only identifiers can match them.
    for (std::size_t i = 0; i < list->size(); i += static_cast<std::size_t>(step)) {
        rows.push_back(fileRow(itemA, std::string((*list)[i].url())));
    }
    return std::make_shared<const DisplayRows>(std::move(rows));
}

TEST(RowSelectionTest, AWholeListIsCountedAndFoundWithoutOneEntryPerRow) {
    const auto list = files(0, 1000);
    RowSelection selection{RowID("registered-x")};
    selection.selectWholeList(list, parentA, {});
    // The 1000 rows of the list plus the identifier given at construction.
    EXPECT_EQ(selection.size(), 1001U);
    EXPECT_TRUE(selection.contains(idOf(999)));
    EXPECT_TRUE(selection.contains("registered-x"));
    EXPECT_FALSE(selection.contains(idOf(1000)));
    EXPECT_TRUE(selection.contains((*list)[5], *list));
    // The same row read from another list is found by its identifier.
    const auto other = copyOf(list, 7);
    EXPECT_TRUE(selection.contains((*other)[3], *other));
    EXPECT_EQ(selection.ids().size(), 1001U);
    // Equality goes by the rows selected, not by how they are held: one side has a mark, the other
    // one entry per row.
    EXPECT_EQ(selection, RowSelection(selection.ids()));
}

TEST(RowSelectionTest, SelectingAWholeListCountsItsAlreadySelectedRowsOnce) {
    const auto list = files(0, 100);
    RowSelection selection;
    selection.insert((*list)[3], list, parentA);
    selection.insert((*list)[4], list, parentA);
    selection.insert((*list)[90], list, parentA);
    // Runs include both ends, so {3, 4} is two rows and {90, 90} one. They tell the selection
    // which rows it already holds; the result is 100, not 103.
    const std::vector<RowSelection::Run> runs{{3, 4}, {90, 90}};
    selection.selectWholeList(list, parentA, runs);
    EXPECT_EQ(selection.size(), 100U);
    // Again, on the same list: nothing changes.
    const std::vector<RowSelection::Run> all{{0, 99}};
    selection.selectWholeList(list, parentA, all);
    EXPECT_EQ(selection.size(), 100U);
}

TEST(RowSelectionTest, DeselectedRowsOfAMarkedListAreRememberedFromEitherList) {
    const auto list = files(0, 100);
    const auto search = copyOf(list, 10);  // rows 0, 10, 20, ...
    const auto added = files(100, 101);
    RowSelection selection;
    selection.selectWholeList(list, parentA, {});
    selection.erase((*list)[1], list, parentA);
    selection.erase((*search)[2], search, parentA);  // row 20, from the search result
    selection.erase((*search)[2], search, parentA);  // twice: no change
    // 100 less rows 1 and 20; the repeated erase takes nothing more.
    EXPECT_EQ(selection.size(), 98U);
    EXPECT_FALSE(selection.contains(idOf(1)));
    EXPECT_FALSE(selection.contains((*list)[20], *list));
    EXPECT_EQ(selection.excludedCount(parentA), 2U);
    // Selected again through the search result, and a row new to the folder.
    selection.insert((*search)[2], search, parentA);
    selection.insert((*added)[0], added, parentA);
    // Row 20 loses its exclusion, and f100, which the marked list does not contain, is added on
    // its own: 98 + 1 + 1.
    EXPECT_EQ(selection.size(), 100U);
    EXPECT_TRUE(selection.contains(idOf(20)));
    EXPECT_TRUE(selection.contains(idOf(100)));
    selection.erase((*added)[0], added, parentA);
    EXPECT_EQ(selection.size(), 99U);
    EXPECT_EQ(selection.ids().size(), 99U);

    // A new list with the same rows at the same places takes the mark over.
    const auto same = copyOf(list);
    // Row 1 stays excluded across the move, so the size remains 99.
    selection.followList(parentA, list, same);
    ASSERT_NE(selection.markedList(parentA), nullptr);
    EXPECT_EQ(*selection.markedList(parentA), same);
    EXPECT_EQ(selection.size(), 99U);
    EXPECT_FALSE(selection.contains((*same)[1], *same));
    EXPECT_TRUE(selection.contains((*same)[2], *same));
}

TEST(RowSelectionTest, TheSelectionModelsRunsDecideBetweenExclusionsAndSingleIdentifiers) {
    struct Case {
        const char* name;
        std::vector<RowSelection::Run> runs;
        std::size_t size;
        bool stillMarked;
    };
    const std::vector<Case> cases{
        {"one row deselected", {{0, 41}, {43, 99}}, 99, true},
        {"half", {{0, 49}}, 50, true},
        {"one row clicked", {{42, 42}}, 1, false},
        {"nothing", {}, 0, false},
    };
    const auto list = files(0, 100);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RowSelection selection;
        selection.selectWholeList(list, parentA, {});
        selection.setMarkedRuns(parentA, c.runs);
        EXPECT_EQ(selection.size(), c.size);
        EXPECT_EQ(selection.markedList(parentA) != nullptr, c.stillMarked);
        RowIDSet expected;
        for (const auto& [first, last] : c.runs) {
            for (int r = first; r <= last; ++r) {
                expected.emplace(idOf(r));
            }
        }
        EXPECT_EQ(selection, RowSelection(expected));
        for (int r = 0; r < 100; ++r) {
            EXPECT_EQ(selection.contains((*list)[static_cast<std::size_t>(r)], *list), expected.contains(idOf(r)));
        }
    }
}

TEST(RowSelectionTest, ACopyIsASnapshotThatLaterChangesLeaveAlone) {
    const auto list = files(0, 10);
    RowSelection selection;
    selection.selectWholeList(list, parentA, {});
    const RowSelection snapshot = selection;
    EXPECT_TRUE(snapshot.isSameSnapshot(selection));
    selection.erase((*list)[0], list, parentA);
    EXPECT_FALSE(snapshot.isSameSnapshot(selection));
    EXPECT_EQ(snapshot.size(), 10U);
    EXPECT_TRUE(snapshot.contains(idOf(0)));
    EXPECT_EQ(selection.size(), 9U);
}

TEST(RowSelectionTest, AnotherListOfTheSameParentJoinsTheMarkRowByRow) {
    const auto list = files(0, 50);
    // The lists overlap in f40 to f49, so the union is f0 to f59, 60 rows. f45 was excluded before
    // but belongs to the new list, so it is selected again.
    const auto next = files(40, 60);  // ten rows shared, ten new
    RowSelection selection;
    selection.selectWholeList(list, parentA, {});
    selection.erase((*list)[45], list, parentA);
    selection.selectWholeList(next, parentA, {});
    EXPECT_EQ(selection.size(), 60U);
    EXPECT_TRUE(selection.contains(idOf(45)));
    EXPECT_EQ(selection.ids().size(), 60U);
}

}  // namespace
}  // namespace tolvane::views
