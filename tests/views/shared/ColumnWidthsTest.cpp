#include "views/shared/ColumnWidths.h"

#include <gtest/gtest.h>

#include <numeric>

namespace tolvane::views {
namespace {

TEST(ColumnWidthsTest, IdealWhenTheyFitElseNarrowedTogetherDownToTheirMinimums) {
    const std::vector<ColumnWidthRange> columns{{180, 280}, {60, 80}, {80, 110}};  // ideal 470, minimum 320
    struct Case {
        int room;
        std::vector<int> widths;
    };
    const Case cases[] = {
        {1000, {280, 80, 110}},  // room to spare: ideal, never wider
        {470, {280, 80, 110}},   // just room
        {395, {230, 70, 95}},    // half the slack kept by each column
        {394, {230, 70, 94}},    // the pixels rounding leaves go to the first columns
        {320, {180, 60, 80}},    // all at their minimums
        {100, {180, 60, 80}},    // never below them
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        const std::vector<int> widths = fittedColumnWidths(columns, c.room);
        EXPECT_EQ(widths, c.widths);
        if (c.room >= 320 && c.room <= 470) {
            EXPECT_EQ(std::accumulate(widths.begin(), widths.end(), 0), c.room);
        }
    }
    EXPECT_TRUE(fittedColumnWidths({}, 100).empty());
}

}  // namespace
}  // namespace tolvane::views
