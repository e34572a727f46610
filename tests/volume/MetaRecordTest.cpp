#include "volume/MetaRecord.h"

#include <gtest/gtest.h>

namespace {

using tolvane::volume::decodeRecord;
using tolvane::volume::encodeRecord;
using tolvane::volume::MetaRecord;

MetaRecord sample() {
    MetaRecord record;
    record.ino = 77;
    record.flags = 0x8020;
    record.birthtime = timespec{1700000000, 5};
    record.hasResourceFork = true;
    record.cloneGroup = 9;
    record.set("com.apple.decmpfs", std::string("fpmc\0\0", 6));
    record.set("empty", "");
    return record;
}

TEST(MetaRecord, RoundTripsInCreationOrder) {
    const auto back = decodeRecord(encodeRecord(sample()));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ino, 77u);
    EXPECT_EQ(back->flags, 0x8020u);
    ASSERT_TRUE(back->birthtime);
    EXPECT_EQ(back->birthtime->tv_nsec, 5);
    EXPECT_TRUE(back->hasResourceFork);
    EXPECT_EQ(back->cloneGroup, 9u);
    ASSERT_EQ(back->xattrs.size(), 2u);
    EXPECT_EQ(back->xattrs[0].first, "com.apple.decmpfs");
    EXPECT_EQ(back->xattrs[0].second.size(), 6u);
    EXPECT_EQ(back->xattrs[1].second, "");
}

TEST(MetaRecord, KeepsItsOriginAndReadsTheFirstFormat) {
    MetaRecord record = sample();
    record.origin = 4242;
    const std::string current = encodeRecord(record);
    ASSERT_TRUE(decodeRecord(current));
    EXPECT_EQ(decodeRecord(current)->origin, 4242u);
    // The first format: another magic, no origin after the inode.
    std::string first = current;
    first.replace(0, 8, "BRSMETA1");
    first.erase(16, 8);
    const auto old = decodeRecord(first);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->ino, 77u);
    EXPECT_EQ(old->origin, 0u);
    EXPECT_EQ(old->flags, 0x8020u);
    EXPECT_EQ(old->xattrs.size(), 2u);
}

TEST(MetaRecord, RejectsEveryTruncationAndTrailingBytes) {
    const std::string bytes = encodeRecord(sample());
    for (std::size_t n = 0; n < bytes.size(); ++n)
        EXPECT_FALSE(decodeRecord(bytes.substr(0, n))) << n;
    EXPECT_FALSE(decodeRecord(bytes + "x"));
    std::string wrongMagic = bytes;
    wrongMagic[0] = 'X';
    EXPECT_FALSE(decodeRecord(wrongMagic));
}

TEST(MetaRecord, SetReplacesAndEraseReports) {
    MetaRecord record;
    record.set("a", "1");
    record.set("b", "2");
    record.set("a", "3");
    ASSERT_EQ(record.xattrs.size(), 2u);
    EXPECT_EQ(*record.find("a"), "3");
    EXPECT_TRUE(record.erase("a"));
    EXPECT_FALSE(record.erase("a"));
    EXPECT_EQ(record.find("a"), nullptr);
}

}  // namespace
