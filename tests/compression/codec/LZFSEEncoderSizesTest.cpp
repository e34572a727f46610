// Our encoder's streams for every shared vector and for generated content,
// whole and in 64 KiB chunks as the resource-fork form stores them: each
// decodes back to its input with our decoder, and its size stays at or below
// the one recorded here, so a change that costs compression fails here.

#include "CodecTestData.h"

#include "compression/codec/LZFSE.h"

#include <gtest/gtest.h>

#include <functional>

namespace tolvane::codec::test {
namespace {

constexpr std::size_t kChunk = 65536;

struct Sizes {
    std::size_t whole = 0;
    std::size_t chunked = 0;
};

// Encodes `input` whole and chunked, checks that every stream decodes back
// and returns the sizes.
Sizes encodedSizes(const Bytes& input) {
    Sizes sizes;
    const Bytes whole = LZFSE::encode(input);
    EXPECT_EQ(LZFSE::decode(whole, input.size()), input);
    sizes.whole = whole.size();
    for (std::size_t pos = 0; pos < input.size(); pos += kChunk) {
        const auto chunk = std::span(input).subspan(pos, std::min(kChunk, input.size() - pos));
        const Bytes stream = LZFSE::encode(chunk);
        const Bytes back = LZFSE::decode(stream, chunk.size());
        EXPECT_TRUE(std::equal(back.begin(), back.end(), chunk.begin(), chunk.end())) << "chunk at " << pos;
        sizes.chunked += stream.size();
    }
    return sizes;
}

struct Case {
    std::string_view name;
    std::function<Bytes()> input;
    Sizes atMost;
};

Bytes runs(std::uint64_t seed, std::size_t size) {
    // Long runs and short periods: overlapping matches of every distance.
    Bytes out = randomBytes(seed, size);
    for (std::size_t i = 0; i < size; ++i) {
        const std::size_t period = 1 + (i / 4096) % 13;
        if ((i / 1000) % 3 != 0 && i >= period)
            out[i] = out[i - period];
    }
    return out;
}

const Case kCases[] = {
    {"gpl-3-license", [] { return loadVector("gpl-3-license").raw; }, {12466, 12466}},
    {"mixed-1MiB", [] { return loadVector("mixed-1MiB").raw; }, {458349, 461047}},
    {"one-byte", [] { return loadVector("one-byte").raw; }, {13, 13}},
    {"random-100", [] { return loadVector("random-100").raw; }, {112, 112}},
    {"random-65536", [] { return loadVector("random-65536").raw; }, {65548, 65548}},
    {"repeat-pattern-300000", [] { return loadVector("repeat-pattern-300000").raw; }, {359, 1095}},
    {"structured-binary", [] { return loadVector("structured-binary").raw; }, {78513, 79046}},
    {"text-100", [] { return loadVector("text-100").raw; }, {95, 95}},
    {"text-4095", [] { return loadVector("text-4095").raw; }, {785, 785}},
    {"text-4096", [] { return loadVector("text-4096").raw; }, {779, 779}},
    {"text-65536", [] { return loadVector("text-65536").raw; }, {9304, 9304}},
    {"text-8192", [] { return loadVector("text-8192").raw; }, {1355, 1355}},
    {"zeros-65536", [] { return loadVector("zeros-65536").raw; }, {181, 181}},
    {"generated text 64 KiB", [] { return textBytes(27, kChunk); }, {19093, 19093}},
    {"generated text 1 MiB", [] { return textBytes(28, 16 * kChunk); }, {306788, 305399}},
    {"generated binary 64 KiB", [] { return binaryBytes(27, kChunk); }, {15230, 15230}},
    {"generated binary 1 MiB", [] { return binaryBytes(28, 16 * kChunk); }, {242393, 243196}},
    {"generated runs 1 MiB", [] { return runs(27, 16 * kChunk); }, {357762, 358930}},
    {"generated random 1 MiB", [] { return randomBytes(27, 16 * kChunk); }, {1048588, 1048768}},
};

TEST(LZFSEEncoderSizes, streamsRoundTripAndStayWithinTheRecordedSizes) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Sizes sizes = encodedSizes(c.input());
        EXPECT_LE(sizes.whole, c.atMost.whole) << "whole";
        EXPECT_LE(sizes.chunked, c.atMost.chunked) << "chunked";
    }
}

}  // namespace
}  // namespace tolvane::codec::test
