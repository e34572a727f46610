// The one-call interface: empty inputs, expected sizes that differ from the
// content, invalid streams and caller-provided buffers.

#include "CodecTestData.h"

#include "compression/codec/LZFSE.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace tolvane::codec::test {
namespace {

// Returns the LZFSEError, or nullopt when decoding succeeds, in which case the content is
// discarded. Other exceptions escape and fail the test.
std::optional<LZFSEError> decodeError(const Bytes& stream, std::size_t expectedSize) {
    try {
        (void)LZFSE::decode(stream, expectedSize);
    } catch (const LZFSEError& e) {
        return e;
    }
    return std::nullopt;
}

TEST(LZFSEApi, emptyInputEncodesToNothing) {
    EXPECT_TRUE(LZFSE::encode({}).empty());
}

TEST(LZFSEApi, encodeIntoWritesTheSameStreamAsEncodeInEveryForm) {
    // Empty, LZVN, LZFSE, stored, and a buffer reused with stale bytes.
    Bytes out(LZFSE::maxEncodedSize(1 << 20), std::byte{0xA5});
    for (const Bytes& input : {Bytes{}, loadVector("text-100").raw, loadVector("text-65536").raw,
                               randomBytes(27, 65536), loadVector("mixed-1MiB").raw, randomBytes(28, 100)}) {
        // The encoder gets exactly the bound for this input, the least it accepts. An input above
        // 1 MiB would need a larger out, as first() must stay within it.
        const std::size_t size = LZFSE::encodeInto(input, std::span(out).first(LZFSE::maxEncodedSize(input.size())));
        EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<long>(size)), LZFSE::encode(input)) << input.size();
        EXPECT_EQ(LZFSE::decode(std::span(out).first(size), input.size()), input) << input.size();
    }
}

TEST(LZFSEApi, encodeIntoRefusesABufferBelowTheBound) {
    const Bytes input = loadVector("text-4096").raw;
    Bytes out(LZFSE::maxEncodedSize(input.size()) - 1);
    // The check is against the bound, not the stream's real size, so even text that shrinks far
    // below it is refused. An empty input also needs room, though its stream has no bytes.
    EXPECT_THROW((void)LZFSE::encodeInto(input, out), std::length_error);
    EXPECT_THROW((void)LZFSE::encodeInto({}, std::span<std::byte>{}), std::length_error);
}

TEST(LZFSEApi, expectedSizeZeroReturnsNothingWhateverTheInput) {
    // Size 0 gives an empty result without an error, even for bytes that are no stream.
    for (const Bytes& input : {Bytes{}, bytesOf("not a stream"), loadVector("text-100").stream})
        EXPECT_TRUE(LZFSE::decode(input, 0).empty());
}

TEST(LZFSEApi, randomChunkRoundTrips) {
    const Bytes input = randomBytes(42, 65536);
    const Bytes stream = LZFSE::encode(input);
    EXPECT_LE(stream.size(), input.size() + 12);  // stored, not expanded
    EXPECT_EQ(LZFSE::decode(stream, input.size()), input);
}

TEST(LZFSEApi, expectedSizeAgainstContentLength) {
    const Vector v = loadVector("text-100");  // 100 bytes of content
    const Bytes ours = LZFSE::encode(v.raw);
    for (const Bytes& stream : {v.stream, ours}) {
        // Asking for too much and too little differ: one byte too many is an error that reports
        // the 100 bytes produced, while one too few returns the content's start.
        EXPECT_EQ(decodeError(stream, 101), LZFSEError::decodeFailed(101, 100));
        EXPECT_EQ(LZFSE::decode(stream, 99), Bytes(v.raw.begin(), v.raw.begin() + 99));
        EXPECT_EQ(LZFSE::decode(stream, 1), Bytes(v.raw.begin(), v.raw.begin() + 1));
    }
}

TEST(LZFSEApi, longerStreamIsCutAtExpectedSizeInEveryBlockKind) {
    for (const auto name : {"one-byte", "random-100", "text-100", "text-4096", "mixed-1MiB"}) {
        const Vector v = loadVector(name);
        for (const std::size_t size : {std::size_t{1}, v.raw.size() / 2, v.raw.size() - 1}) {
            // For one-byte, half the size and the size minus one are both 0, which would test the
            // empty request and not the cut.
            if (size == 0)
                continue;
            EXPECT_EQ(LZFSE::decode(v.stream, size), Bytes(v.raw.begin(), v.raw.begin() + static_cast<long>(size)))
                << name << " " << size;
        }
    }
}

TEST(LZFSEApi, invalidStreamsReportZeroBytes) {
    const Vector v = loadVector("text-4096");
    const Bytes truncated(v.stream.begin(), v.stream.end() - 4);  // no end marker
    // The truncated stream still holds the content's blocks, yet it reports 0 and not 4096:
    // without the end marker nothing it decoded counts.
    for (const Bytes& stream : {Bytes{}, bytesOf("bvx"), bytesOf("plain text, not a stream"), truncated})
        EXPECT_EQ(decodeError(stream, 4096), LZFSEError::decodeFailed(4096, 0));
}

TEST(LZFSEApi, hugeExpectedSizeDoesNotAllocateIt) {
    const Vector v = loadVector("text-100");
    // 2^60 bytes cannot be allocated, and the std::bad_alloc from trying would escape decodeError.
    // The result must be the same error as for a size only slightly too large.
    const std::size_t huge = std::size_t{1} << 60;
    EXPECT_EQ(decodeError(v.stream, huge), LZFSEError::decodeFailed(huge, 100));
}

TEST(LZFSEApi, everyCapacityGetsTheContentsStart) {
    // The copies switch from fast to exact near the buffer's end; every
    // capacity around the ends of the content must cut it at the right byte.
    const Vector lzfse = loadVector("text-8192");
    const Vector lzvn = loadVector("text-4095");  // the reference wrote LZVN here
    for (const Vector* v : {&lzfse, &lzvn}) {
        const std::size_t n = v->raw.size();
        // Steps by 1 below 100 and above n - 100, and by 97 between. With n = 8192 it goes 8054,
        // 8151, then 8152 and on to 8192. A jump starts at n - 100 or lower, so it lands at n - 3
        // or lower and n itself is always tried.
        for (std::size_t size = 1; size <= n; size += (size < 100 || size > n - 100) ? 1 : 97) {
            Bytes out(size);
            const DecodeResult r = LZFSE::decodeInto(v->stream, out);
            ASSERT_EQ(r.status, size == n ? DecodeStatus::complete : DecodeStatus::outputFull)
                << v->name << " " << size;
            ASSERT_TRUE(std::equal(out.begin(), out.end(), v->raw.begin())) << v->name << " " << size;
        }
    }
}

TEST(LZFSEApi, decodeIntoCallerBuffer) {
    const Vector v = loadVector("gpl-3-license");

    Bytes exact(v.raw.size());
    EXPECT_EQ(LZFSE::decode(v.stream, std::span(exact)), v.raw.size());
    EXPECT_EQ(exact, v.raw);

    // Undersized buffers fill completely with the content's first bytes and
    // are never written past (ASan watches the vector's end).
    for (const std::size_t size : {std::size_t{1}, std::size_t{17}, std::size_t{4096}, v.raw.size() - 1}) {
        Bytes out(size);
        const DecodeResult r = LZFSE::decodeInto(v.stream, out);
        EXPECT_EQ(r.status, DecodeStatus::outputFull);
        EXPECT_EQ(r.produced, size);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), v.raw.begin()));
    }

    Bytes tooLarge(v.raw.size() + 10);
    // This overload requires the content to fill the buffer, so ten spare bytes are an error.
    // decodeInto below reports a bad stream through its status instead of throwing.
    EXPECT_THROW((void)LZFSE::decode(v.stream, std::span(tooLarge)), LZFSEError);
    const DecodeResult bad = LZFSE::decodeInto(bytesOf("bvx?"), tooLarge);
    EXPECT_EQ(bad.status, DecodeStatus::invalid);
    EXPECT_EQ(bad.produced, 0u);
}

}  // namespace
}  // namespace tolvane::codec::test
