/*
 * Appends the numbers 1 to n to a RecentBuffer and compares what it physically stores, what it
 * presents as newest and how many items it has ever taken. Storage may run past the capacity and
 * is cut back in one go, so the first two can differ.
 */
#include "operations/RecentBuffer.h"

#include <gtest/gtest.h>

#include <vector>

namespace tolvane::operations {
namespace {

std::vector<int> newest(const RecentBuffer<int>& buffer) {
    return {buffer.newest().begin(), buffer.newest().end()};
}

TEST(RecentBuffer, KeepsTheNewestAndTrimsInOneBlock) {
    struct Case {
        std::int64_t capacity;
        int appends;
        std::vector<int> storage;
        std::vector<int> newest;
    };
    // With capacity 3, storage grows to 6; the seventh append exceeds twice the capacity and cuts
    // it to 5, 6, 7. The next cut comes at 11, leaving 9 to 11, and 12 and 13 follow. A capacity
    // of zero or less stores nothing but still counts appends.
    const Case cases[] = {
        {3, 0, {}, {}},
        {3, 2, {1, 2}, {1, 2}},
        {3, 4, {1, 2, 3, 4}, {2, 3, 4}},
        {3, 6, {1, 2, 3, 4, 5, 6}, {4, 5, 6}},
        {3, 7, {5, 6, 7}, {5, 6, 7}},
        {3, 13, {9, 10, 11, 12, 13}, {11, 12, 13}},
        {1, 3, {3}, {3}},
        {0, 5, {}, {}},
        {-1, 5, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "capacity " << c.capacity << ", " << c.appends << " appends");
        RecentBuffer<int> buffer(c.capacity);
        for (int i = 1; i <= c.appends; ++i) {
            buffer.append(i);
            if (c.capacity > 0) {
                ASSERT_LE(buffer.storage().size(), static_cast<std::size_t>(2 * c.capacity));
            }
        }
        EXPECT_EQ(buffer.storage(), c.storage);
        EXPECT_EQ(newest(buffer), c.newest);
        EXPECT_EQ(buffer.totalAppended(), c.appends);
    }
}

TEST(RecentBuffer, ClearingKeepsTheCapacityAndRestartsTheCount) {
    RecentBuffer<int> buffer(3);
    // Seven appends pass one trim, so clear() is tried on a buffer that has already dropped items.
    for (int i = 1; i <= 7; ++i) {
        buffer.append(i);
    }
    buffer.clear();
    EXPECT_TRUE(buffer.storage().empty());
    EXPECT_EQ(buffer.totalAppended(), 0);
    EXPECT_EQ(buffer.capacity(), 3);
    buffer.append(8);
    EXPECT_EQ(newest(buffer), std::vector<int>{8});
}

}  // namespace
}  // namespace tolvane::operations
