// Seeded content of many sizes and kinds survives our encoder and decoder.

#include "CodecTestData.h"

#include "compression/codec/LZFSE.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvane::codec::test {
namespace {

enum class Kind { random, text, binary, runs };

Bytes make(Kind kind, std::uint64_t seed, std::size_t size) {
    switch (kind) {
    case Kind::random: return randomBytes(seed, size);
    case Kind::text: return textBytes(seed, size);
    case Kind::binary: return binaryBytes(seed, size);
    case Kind::runs: {
        // Long runs and short periods: overlapping matches of every distance.
        Bytes out = randomBytes(seed, size);
        for (std::size_t i = 0; i < size; ++i) {
            const std::size_t period = 1 + (i / 4096) % 13;
            if ((i / 1000) % 3 != 0 && i >= period)
                out[i] = out[i - period];
        }
        return out;
    }
    }
    return {};
}

void expectRoundTrip(const Bytes& input) {
    const Bytes stream = LZFSE::encode(input);
    ASSERT_LE(stream.size(), LZFSE::maxEncodedSize(input.size()));
    ASSERT_EQ(LZFSE::decode(stream, input.size()), input) << "size " << input.size();
}

class RoundTrip : public ::testing::TestWithParam<Kind> {};

TEST_P(RoundTrip, smallAndBoundarySizes) {
    const std::size_t sizes[] = {0,   1,    2,    7,    8,    9,    15,   16,   23,   24,   31,   100,  271,  272,
                                 400, 1000, 1023, 1024, 1025, 2047, 4095, 4096, 4097, 8191, 8192, 9999, 12345};
    std::uint64_t seed = 1;
    for (const std::size_t size : sizes)
        expectRoundTrip(make(GetParam(), seed++, size));
}

TEST_P(RoundTrip, chunkSizes) {
    for (const std::size_t size : {65535, 65536, 65537, 100000})
        expectRoundTrip(make(GetParam(), size, size));
}

TEST_P(RoundTrip, largeInputsSpanningBlocksAndFarMatches) {
    // Past 40,000 literals or 10,000 matches a stream needs several blocks,
    // and text repeats reach far back.
    expectRoundTrip(make(GetParam(), 99, 2 * 1024 * 1024));
}

std::string kindName(const ::testing::TestParamInfo<Kind>& kind) {
    static constexpr const char* kNames[] = {"random", "text", "binary", "runs"};
    return kNames[static_cast<int>(kind.param)];
}

INSTANTIATE_TEST_SUITE_P(Kinds, RoundTrip, ::testing::Values(Kind::random, Kind::text, Kind::binary, Kind::runs),
                         kindName);

TEST(RoundTripRepeats, contentRepeatedAtFarDistances) {
    // The same 70 KiB block again after 100 KiB: matches farther than LZVN's
    // reach and close to LZFSE's limit of 262,139 bytes.
    Bytes input = textBytes(5, 70 * 1024);
    const Bytes gap = randomBytes(6, 100 * 1024);
    const Bytes head = input;
    input.insert(input.end(), gap.begin(), gap.end());
    input.insert(input.end(), head.begin(), head.end());
    expectRoundTrip(input);
    EXPECT_LT(LZFSE::encode(input).size(), input.size() - 60 * 1024);
}

TEST(RoundTripRepeats, repeatDeepInRandomContentIsFound) {
    // Random content makes the literal scan stride through it; a repeat tens
    // of kilobytes into such a run, in a chunk and in a larger input (within
    // the format's reach back), is still found.
    struct Case {
        std::size_t size, from, to, length;
    };
    for (const Case c : {Case{65536, 1000, 40000, 4096}, Case{1 << 20, 600000, 800000, 65536}}) {
        SCOPED_TRACE(c.size);
        Bytes input = randomBytes(c.size, c.size);
        std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(c.from), c.length,
                    input.begin() + static_cast<std::ptrdiff_t>(c.to));
        expectRoundTrip(input);
        EXPECT_LT(LZFSE::encode(input).size(), c.size - c.length / 2);
    }
}

TEST(RoundTripRepeats, blocksOfRandomLiteralsNextToCompressibleOnes) {
    // A block of random literals waits to be coded until the next block
    // shows whether the stream can still beat the stored form: with text
    // after it the stream is kept and holds both; random at both ends of a
    // larger input makes that happen more than once.
    const auto joined = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& part : parts)
            out.insert(out.end(), part.begin(), part.end());
        return out;
    };
    const Bytes chunk = joined({randomBytes(41, 45000), textBytes(42, 20536)});
    expectRoundTrip(chunk);
    EXPECT_LT(LZFSE::encode(chunk).size(), chunk.size() - 8000);
    expectRoundTrip(joined({randomBytes(43, 200000), textBytes(44, 300000), randomBytes(45, 90000),
                            binaryBytes(46, 100000), randomBytes(47, 41000)}));
}

}  // namespace
}  // namespace tolvane::codec::test
