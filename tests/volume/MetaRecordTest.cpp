/*
 * Checks that a metadata record survives being turned into bytes and back, and that damaged bytes
 * give no record instead of a wrong one. The tests start from one sample record, encode it, and
 * either decode the bytes directly or first cut, extend or flip them. Inputs in the two older
 * layouts are made by trimming a current encoding, so those steps depend on the exact byte layout.
 * The CRC-32C functions are compared with known values and with each other.
 */
#include "volume/Crc32c.h"
#include "volume/MetaRecord.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using tolvane::volume::decodeRecord;
using tolvane::volume::encodeRecord;
using tolvane::volume::MetaRecord;

// Gives the fields distinctive values, so one lost or swapped in encoding shows up. It leaves
// origin alone; tests that need one set it themselves.
MetaRecord sample() {
    MetaRecord record;
    record.ino = 77;
    record.flags = 0x8020;
    record.birthtime = timespec{1700000000, 5};
    record.hasResourceFork = true;
    record.cloneGroup = 9;
    // The explicit length keeps the two trailing NUL bytes; built from the bare literal, the
    // string would end after four characters.
    record.set("com.apple.decmpfs", std::string("fpmc\0\0", 6));
    // An attribute with an empty value must come back as present, not vanish.
    record.set("empty", "");
    record.path = "place/big0.log";
    record.forkSealed = true;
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
    EXPECT_EQ(back->path, "place/big0.log");
    EXPECT_TRUE(back->forkSealed);
}

TEST(MetaRecord, KeepsItsOriginAndReadsTheFormatsBeforeTheChecksum) {
    MetaRecord record = sample();
    record.origin = 4242;
    const std::string current = encodeRecord(record);
    ASSERT_TRUE(decodeRecord(current));
    EXPECT_EQ(decodeRecord(current)->origin, 4242u);
    // The second format: another magic, and neither path, seal flag nor
    // checksum after the attributes.
    std::string second = current;
    second.replace(0, 8, "BRSMETA2");
    // Drops the tail from the end: a 4-byte path length, the path, one seal byte and the 4-byte
    // checksum. With the 14-character sample path that is 23 bytes.
    second.resize(second.size() - (4 + record.path.size() + 1 + 4));
    const auto older = decodeRecord(second);
    ASSERT_TRUE(older);
    EXPECT_EQ(older->origin, 4242u);
    EXPECT_EQ(older->path, "");
    EXPECT_FALSE(older->forkSealed);
    EXPECT_EQ(older->xattrs.size(), 2u);
    // The first format: no origin after the inode either.
    std::string first = second;
    first.replace(0, 8, "BRSMETA1");
    // The origin occupies bytes 16 to 23, after the 8-byte magic and the 8-byte inode.
    first.erase(16, 8);
    const auto old = decodeRecord(first);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->ino, 77u);
    EXPECT_EQ(old->origin, 0u);
    EXPECT_EQ(old->flags, 0x8020u);
    EXPECT_EQ(old->xattrs.size(), 2u);
}

// A record whose bytes changed on the disk never reads as another record:
// every single-bit flip, the magic's included, is refused.
TEST(MetaRecord, EverySingleBitFlipIsRefused) {
    MetaRecord record = sample();
    record.origin = 4242;
    // An inline attribute: its size field is what a flip turned into a
    // shorter file before.
    record.set("com.apple.decmpfs", std::string("fpmc\x01\0\0\0\xff\xff\0\0\0\0\0\0", 16) + "content");
    const std::string bytes = encodeRecord(record);
    for (std::size_t bit = 0; bit < bytes.size() * 8; ++bit) {
        std::string flipped = bytes;
        // Bit 13, for example, is byte 1 with mask 0x20.
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        EXPECT_FALSE(decodeRecord(flipped)) << "bit " << bit;
    }
}

TEST(Crc32c, KnownValuesAndBothImplementationsAgree) {
    using tolvane::volume::crc32c;
    using tolvane::volume::crc32cPortable;
    EXPECT_EQ(crc32c("123456789"), 0xe3069283u);
    EXPECT_EQ(crc32cPortable("123456789", 9), 0xe3069283u);
    // Zero bytes must count too: a CRC started from zero without inversion would give 0 here.
    EXPECT_EQ(crc32c(std::string(32, '\0')), 0x8a9136aau);
    // The fixed seed gives the same bytes on each run, so a mismatch can be reproduced.
    std::mt19937 random(7);
    std::string data(40000, '\0');
    for (char& c : data)
        c = static_cast<char>(random());
    // Lengths on both sides of 8 and just below 4096, each also from an offset of 3, reach
    // unaligned starts and leftover tails.
    for (const std::size_t length : {0u, 1u, 7u, 8u, 9u, 4095u, 4096u, 10000u}) {
        for (const std::size_t start : {0u, 3u}) {
            if (start + length > data.size())
                continue;
            EXPECT_EQ(crc32c(data.data() + start, length), crc32cPortable(data.data() + start, length)) << length;
        }
    }
    // Block by block, several at once: each block as on its own.
    for (const std::size_t length : {0u, 4096u, 3 * 4096u, 7 * 4096u + 5u, 10000u}) {
        // Rounds up to whole blocks: 10000 bytes need three sums, the last over 1808 bytes, and
        // length 0 needs none.
        std::vector<std::uint32_t> sums((length + 4095) / 4096);
        tolvane::volume::crc32cBlocks(data.data(), length, 4096, sums.data());
        for (std::size_t b = 0; b < sums.size(); ++b)
            EXPECT_EQ(sums[b], crc32c(data.data() + b * 4096, std::min<std::size_t>(4096, length - b * 4096))) << b;
    }
    // Continued over two pieces, as over one.
    EXPECT_EQ(crc32c(data.data() + 100, 900, crc32c(data.data(), 100)), crc32c(data.data(), 1000));
}

TEST(MetaRecord, RejectsEveryTruncationAndTrailingBytes) {
    const std::string bytes = encodeRecord(sample());
    // Stops one byte short of the full record, which is valid; n = 0 covers empty input.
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
    // Setting an existing name replaces its value, so the count stays at two.
    record.set("a", "3");
    ASSERT_EQ(record.xattrs.size(), 2u);
    EXPECT_EQ(*record.find("a"), "3");
    EXPECT_TRUE(record.erase("a"));
    EXPECT_FALSE(record.erase("a"));
    EXPECT_EQ(record.find("a"), nullptr);
}

}  // namespace
