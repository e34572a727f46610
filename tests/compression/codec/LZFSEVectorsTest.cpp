// The reference streams decode exactly, and our encoder's output stays as
// small as the reference encoder's on the same content.

#include "CodecTestData.h"

#include "compression/codec/LZFSE.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tolvane::codec::test {
namespace {

class VectorTest : public ::testing::TestWithParam<std::string_view> {};

TEST_P(VectorTest, referenceStreamDecodesExactly) {
    const Vector v = loadVector(GetParam());
    EXPECT_EQ(LZFSE::decode(v.stream, v.raw.size()), v.raw);

    // The allocation-free form agrees, and a buffer one byte larger reports
    // the real length.
    Bytes out(v.raw.size() + 1);
    const DecodeResult result = LZFSE::decodeInto(v.stream, out);
    EXPECT_EQ(result.status, DecodeStatus::complete);
    EXPECT_EQ(result.produced, v.raw.size());
    EXPECT_TRUE(std::equal(v.raw.begin(), v.raw.end(), out.begin()));
}

TEST_P(VectorTest, encodingIsDeterministicAndRoundTrips) {
    const Vector v = loadVector(GetParam());
    const Bytes first = LZFSE::encode(v.raw);
    EXPECT_EQ(LZFSE::encode(v.raw), first);
    EXPECT_LE(first.size(), LZFSE::maxEncodedSize(v.raw.size()));
    EXPECT_EQ(LZFSE::decode(first, v.raw.size()), v.raw);
}

TEST_P(VectorTest, wholeStreamIsNoLargerThanTheReferenceEncoders) {
    const Vector v = loadVector(GetParam());
    // Where the reference spends more than a stored block, we store.
    const std::size_t bound = std::min(v.stream.size(), v.raw.size() + 12);
    EXPECT_LE(LZFSE::encode(v.raw).size(), bound);
}

INSTANTIATE_TEST_SUITE_P(SharedVectors, VectorTest, ::testing::ValuesIn(kVectorNames),
                         testNameOfVector<::testing::TestParamInfo<std::string_view>>);

// Compressed sizes in 64 KiB chunks, as the resource-fork form stores them:
// at most what the reference encoder reaches, so ratio regressions fail here.
TEST(LZFSERatio, chunkedSizesMeetTheReferenceEncoders) {
    struct Case {
        std::string_view name;
        std::size_t maxBytes;
    };
    const Case cases[] = {
        {"gpl-3-license", 12545},     {"mixed-1MiB", 461095},
        {"structured-binary", 79952}, {"text-65536", 9304},
        {"text-8192", 1361},          {"text-4096", 780},
        {"text-4095", 968},           {"repeat-pattern-300000", 1131},
        {"zeros-65536", 184},         {"random-65536", 65548},
    };
    for (const auto& c : cases) {
        const Vector v = loadVector(c.name);
        std::size_t total = 0;
        for (std::size_t pos = 0; pos < v.raw.size(); pos += 65536) {
            const auto chunk = std::span(v.raw).subspan(pos, std::min<std::size_t>(65536, v.raw.size() - pos));
            total += LZFSE::encode(chunk).size();
        }
        EXPECT_LE(total, c.maxBytes) << c.name;
    }
}

}  // namespace
}  // namespace tolvane::codec::test
