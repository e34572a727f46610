/*
 * Pins the value semantics of StorageVolume without any detection: used capacity, identity against
 * equality, and the text form of mount flags.
 */
#include "views/tools/StorageVolume.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tolvane::views {
namespace {

using Flag = StorageVolume::MountFlag;

TEST(StorageVolumeTest, UsedCapacityNeverGoesNegative) {
    struct Case {
        std::int64_t total, available, used;
    };
    // In the second case more is available than exists: 1000 - 1200 would be -200 and must be
    // given as 0.
    const Case cases[] = {{1000, 400, 600}, {1000, 1200, 0}, {0, 0, 0}, {INT64_MAX, 0, INT64_MAX}};
    for (const Case& c : cases) {
        StorageVolume v;
        v.totalCapacity = c.total;
        v.availableCapacity = c.available;
        EXPECT_EQ(v.usedCapacity(), c.used) << c.total << " " << c.available;
    }
}

TEST(StorageVolumeTest, SameMountPointDifferentFiguresShareIdentityOnly) {
    StorageVolume a;
    a.url = "/media/x";
    a.totalCapacity = 10;
    StorageVolume b = a;
    b.totalCapacity = 20;
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a, b);
    StorageVolume c = a;
    c.hardware = DiskHardwareInfo{};
    c.hardware->deviceModel = "m";
    EXPECT_NE(a, c);
    // The repeated `a` collapses, while `b` stays although it shares the id, so the set goes by
    // full equality.
    const std::unordered_set<StorageVolume> set{a, b, a};
    EXPECT_EQ(set.size(), 2u);
}

TEST(StorageVolumeTest, MountFlagRawValuesAreTheCaseNames) {
    // Covers just the flags that allMountFlags() returns. The lookups below show that the spelling
    // must match exactly, case included.
    for (const Flag flag : StorageVolume::allMountFlags())
        EXPECT_EQ(StorageVolume::mountFlag(StorageVolume::rawValue(flag)), flag);
    EXPECT_EQ(StorageVolume::rawValue(Flag::noAtime), "noAtime");
    EXPECT_EQ(StorageVolume::mountFlag("readonly"), std::nullopt);
    EXPECT_EQ(StorageVolume::mountFlag("READONLY"), std::nullopt);
    EXPECT_EQ(StorageVolume::mountFlag(""), std::nullopt);
}

}  // namespace
}  // namespace tolvane::views
