// Damaged streams: truncations, bit flips and overwritten bytes at many
// positions of the reference streams, and random bytes behind each block
// magic. The decoder must reject them or decode something, never read or
// write out of bounds (run under AddressSanitizer) and never hang.

#include "CodecTestData.h"

#include "compression/codec/LZFSE.h"

#include <gtest/gtest.h>

#include <random>

namespace tolvane::codec::test {
namespace {

// Decodes into heap buffers of exactly the given sizes, so ASan sees any
// write past them, and checks the result is self-consistent.
void decodeDamaged(const Bytes& stream, std::size_t contentSize, const char* what, std::size_t at) {
    for (const std::size_t size : {contentSize, contentSize / 3 + 1}) {
        Bytes out(size);
        const DecodeResult r = LZFSE::decodeInto(stream, out);
        switch (r.status) {
        case DecodeStatus::complete: EXPECT_LE(r.produced, size) << what << " at " << at; break;
        case DecodeStatus::outputFull: EXPECT_EQ(r.produced, size) << what << " at " << at; break;
        case DecodeStatus::invalid: EXPECT_EQ(r.produced, 0u) << what << " at " << at; break;
        }
    }
}

class Corruption : public ::testing::TestWithParam<std::string_view> {};

TEST_P(Corruption, damagedReferenceStreamsAreHandledSafely) {
    const Vector v = loadVector(GetParam());
    const std::size_t n = v.stream.size();
    std::mt19937_64 rng(n);
    // Positions spread over the whole stream, denser at the start where the
    // headers are.
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < std::min<std::size_t>(n, 48); ++i)
        positions.push_back(i);
    for (int i = 0; i < 100; ++i)
        positions.push_back(rng() % n);

    for (const std::size_t at : positions) {
        const Bytes cut(v.stream.begin(), v.stream.begin() + static_cast<long>(at));
        Bytes out(v.raw.size());
        EXPECT_EQ(LZFSE::decodeInto(cut, out).status, DecodeStatus::invalid) << "cut at " << at;

        Bytes flipped = v.stream;
        flipped[at] ^= static_cast<std::byte>(1u << (rng() % 8));
        decodeDamaged(flipped, v.raw.size(), "bit flip", at);

        Bytes overwritten = v.stream;
        const std::size_t length = 1 + rng() % 8;
        for (std::size_t i = at; i < std::min(n, at + length); ++i)
            overwritten[i] = static_cast<std::byte>(rng());
        decodeDamaged(overwritten, v.raw.size(), "overwrite", at);
    }
}

// The larger streams take long to damage exhaustively under sanitizers; the
// small and medium ones cover every block kind.
INSTANTIATE_TEST_SUITE_P(SharedVectors, Corruption,
                         ::testing::Values<std::string_view>("one-byte", "random-100", "text-100", "text-4095",
                                                             "text-4096", "text-8192", "gpl-3-license", "zeros-65536",
                                                             "random-65536", "structured-binary"),
                         testNameOfVector<::testing::TestParamInfo<std::string_view>>);

TEST(Corruption, randomBytesBehindEveryMagic) {
    std::mt19937_64 rng(7);
    for (const char* magic : {"bvx-", "bvxn", "bvx1", "bvx2", "bvx$"}) {
        for (int i = 0; i < 300; ++i) {
            Bytes stream = bytesOf(magic);
            const Bytes tail = randomBytes(rng(), rng() % 1200);
            stream.insert(stream.end(), tail.begin(), tail.end());
            // Plausible small sizes in the header fields make the parsers go deeper.
            if (stream.size() >= 32 && i % 2 == 0) {
                stream[4] = static_cast<std::byte>(rng() % 64);
                stream[5] = stream[6] = stream[7] = std::byte{0};
                stream[9] = stream[10] = stream[11] = std::byte{0};
            }
            decodeDamaged(stream, 1 + rng() % 70000, magic, static_cast<std::size_t>(i));
        }
    }
}

}  // namespace
}  // namespace tolvane::codec::test
