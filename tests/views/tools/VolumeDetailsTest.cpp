/*
 * Builds StorageVolume values by hand, wraps them in VolumeDetails and compares the texts, tints,
 * grids and rows that come out, so no real disk is read. Fields a test leaves alone keep their
 * defaults, and several expectations rest on those defaults. After a volume field changes, the
 * tests build a new VolumeDetails rather than reuse an old one. The expected labels are the
 * displayed strings themselves, so a change of wording breaks a test just as a change of logic
 * does.
 */
#include "views/tools/VolumeDetails.h"

#include <gtest/gtest.h>

namespace tolvane::views {
namespace {

using Flag = StorageVolume::MountFlag;

// A volume stores its total and what is available, so the used amount is turned round: 695 used of
// 1000 becomes 305 available. `used` must not exceed `total`, or the available amount goes
// negative.
StorageVolume withUsage(std::int64_t used, std::int64_t total) {
    StorageVolume v;
    v.totalCapacity = total;
    v.availableCapacity = total - used;
    return v;
}

TEST(VolumeDetailsTest, UsagePercentageAndColours) {
    struct Case {
        std::int64_t used, total;
        QString percent;
        VolumeTint tint;
        double bar;
    };
    // The text is rounded but the tint follows the exact fraction: 69.5% and 70% both read 70%,
    // yet only the second is orange, and 89.9% reads 90% while red starts at 900 of 1000. The
    // first case has a total of zero and must give 0 rather than divide by it.
    const Case cases[] = {
        {0, 0, QStringLiteral("0%"), VolumeTint::accent, 0.0},
        {695, 1000, QStringLiteral("70%"), VolumeTint::accent, 0.695},
        {700, 1000, QStringLiteral("70%"), VolumeTint::orange, 0.7},
        {899, 1000, QStringLiteral("90%"), VolumeTint::orange, 0.899},
        {900, 1000, QStringLiteral("90%"), VolumeTint::red, 0.9},
        {421, 1000, QStringLiteral("42%"), VolumeTint::accent, 0.421},
    };
    for (const Case& c : cases) {
        const VolumeDetails details(withUsage(c.used, c.total));
        EXPECT_EQ(details.usagePercentText(), c.percent) << c.used;
        EXPECT_EQ(details.usageTint(), c.tint) << c.used;
        EXPECT_EQ(details.barTint(), c.tint) << c.used;
        EXPECT_DOUBLE_EQ(details.barFraction(), c.bar) << c.used;
    }
    // Even with no capacity the first cell is filled in, with "0 B" rather than an empty text.
    const VolumeDetails empty(withUsage(0, 0));
    EXPECT_EQ(empty.capacityGrid()[0][0], (CapacityCell{QStringLiteral("使用"), QStringLiteral("0 B"), std::nullopt}));
}

TEST(VolumeDetailsTest, OneCapacityRowWithoutImportantUsage) {
    StorageVolume v = withUsage(500, 2000);
    v.blockSize = 4096;
    v.resourceCount = 7;
    // Block size and resource count are set already, but they do not bring up the second row by
    // themselves.
    EXPECT_EQ(VolumeDetails(v).capacityGrid().size(), 1u);
    // A value equal to the available capacity (1500) tells nothing new and adds no row; 1800 below
    // differs and does.
    v.availableImportantUsage = v.availableCapacity;
    EXPECT_EQ(VolumeDetails(v).capacityGrid().size(), 1u);
    v.availableImportantUsage = 1800;
    const auto grid = VolumeDetails(v).capacityGrid();
    ASSERT_EQ(grid.size(), 2u);
    ASSERT_EQ(grid[1].size(), 3u);
    EXPECT_EQ(grid[1][1].value, QStringLiteral("4096 B"));
    EXPECT_EQ(grid[1][2].value, QStringLiteral("7"));
}

TEST(VolumeDetailsTest, MountFlagsInTableOrder) {
    StorageVolume v;
    // No flags means no row at all, not a row with an empty text.
    EXPECT_EQ(VolumeDetails(v).mountFlagsRow(), std::nullopt);
    v.mountFlags = {Flag::journaled, Flag::readOnly};
    EXPECT_EQ(VolumeDetails(v).mountFlagsText(), QStringLiteral("RDONLY, JOURNALED"));
    // Listed out of order on purpose: noAtime comes first here and last in the text, so the output
    // order cannot come from the input.
    v.mountFlags = {Flag::noAtime, Flag::local, Flag::noSuid, Flag::rootfs, Flag::quota};
    EXPECT_EQ(VolumeDetails(v).mountFlagsRow(),
              (DetailRow{QStringLiteral("マウントフラグ"), QStringLiteral("NOSUID, QUOTA, LOCAL, ROOTFS, NOATIME")}));
}

TEST(VolumeDetailsTest, HardwareRowsPresentOnlyWithValues) {
    StorageVolume v;
    EXPECT_EQ(VolumeDetails(v).hardwareRows(), std::nullopt);
    // Once hardware information exists, only the fields that are set give rows: four are set here,
    // and exactly four rows are expected.
    v.hardware = DiskHardwareInfo{};
    v.hardware->deviceVendor = "ATA";
    // False is a value, not a missing one: it must still produce a row, here the rotating-disk
    // text, and likewise "いいえ" for isWritable.
    v.hardware->isSolidState = false;
    v.hardware->mediaBlockSize = 512;
    v.hardware->isWritable = false;
    const auto rows = VolumeDetails(v).hardwareRows();
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, (std::vector<DetailRow>{{QStringLiteral("ベンダー"), QStringLiteral("ATA")},
                                             {QStringLiteral("メディア"), QStringLiteral("HDD（回転）")},
                                             {QStringLiteral("メディアブロックサイズ"), QStringLiteral("512 B")},
                                             {QStringLiteral("書き込み可能"), QStringLiteral("いいえ")}}));
}

TEST(VolumeDetailsTest, FileSystemRows) {
    StorageVolume v;
    v.fileSystemType = "ext4";
    // An empty mount source counts as none and gives no row, and neither does the unset UUID,
    // which leaves three rows.
    v.mountSource = "";
    v.blockSize = 4096;
    v.totalBlocks = 1234567;
    auto rows = VolumeDetails(v).fileSystemRows();
    EXPECT_EQ(rows,
              (std::vector<DetailRow>{{QStringLiteral("種別"), QStringLiteral("EXT4")},
                                      {QStringLiteral("クラスタ / ブロックサイズ"), QStringLiteral("4096 バイト")},
                                      {QStringLiteral("総ブロック数"), QStringLiteral("1,234,567")}}));
    // The two new rows go in straight after the type, not at the end: 3 + 2 = 5, with the UUID at
    // index 1 and the mount source at index 2.
    v.mountSource = "/dev/sda1";
    v.uuid = "u-1";
    rows = VolumeDetails(v).fileSystemRows();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[1], (DetailRow{QStringLiteral("UUID"), QStringLiteral("u-1"), true}));
    EXPECT_EQ(rows[2], (DetailRow{QStringLiteral("マウント元"), QStringLiteral("/dev/sda1"), true}));
}

TEST(VolumeDetailsTest, MountStateBadges) {
    StorageVolume v;
    v.isReadOnly = true;
    const auto rows = VolumeDetails(v).mountStateRows();
    // States that are false keep their rows and show a plain circle, unlike the hardware rows,
    // which drop out when unset.
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0], (BadgeRow{QStringLiteral("読み取り専用"), true, QStringLiteral("lock.fill"), VolumeTint::orange,
                                 QStringLiteral("はい")}));
    EXPECT_EQ(rows[1], (BadgeRow{QStringLiteral("暗号化"), false, QStringLiteral("circle"), VolumeTint::secondary,
                                 QStringLiteral("いいえ")}));
    // The test sets only isReadOnly, so the true value in this row comes from the volume's
    // defaults.
    EXPECT_EQ(rows[6].label, QStringLiteral("Finder に表示"));
    EXPECT_TRUE(rows[6].value);
    EXPECT_EQ(rows[7].symbol, QStringLiteral("circle"));
}

TEST(VolumeDetailsTest, CapabilitySectionsAndCompressionLine) {
    StorageVolume v;
    EXPECT_EQ(VolumeDetails(v).compressionLineText(), QStringLiteral("decmpfs 透過圧縮 — 未対応"));
    v.capabilities.supportsCompression = true;
    v.capabilities.supportsSwapRenaming = true;
    const VolumeDetails details(v);
    EXPECT_EQ(details.compressionLineText(), QStringLiteral("decmpfs 透過圧縮 — 対応"));
    const auto sections = details.capabilitySections();
    ASSERT_EQ(sections.size(), 3u);
    // Just two capabilities are switched on, so these row counts show that unsupported ones are
    // listed as well.
    EXPECT_EQ(sections[0].rows.size(), 9u);
    EXPECT_EQ(sections[1].header, QStringLiteral("命名 / リネーム"));
    EXPECT_EQ(sections[1].rows[3], (CapabilityRow{QStringLiteral("RENAME_SWAP"), true}));
    EXPECT_EQ(sections[2].rows.size(), 6u);
}

}  // namespace
}  // namespace tolvane::views
