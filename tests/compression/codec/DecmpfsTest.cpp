// The decmpfs header, the inline form and the resource-fork form, with their
// errors.

#include "CodecTestData.h"

#include "compression/codec/ByteIO.h"
#include "compression/codec/Decmpfs.h"
#include "compression/codec/LZFSE.h"

#include <gtest/gtest.h>

#include <functional>
#include <variant>

namespace tolvane::codec::test {
namespace {

using Failure = std::variant<std::monostate, DecmpfsHeaderError, DecmpfsInlineError, ResourceForkError, LZFSEError>;

// Turns the outcome of a call into a value that EXPECT_EQ can compare: the caught error, or
// monostate when f returns normally. Two Failures are equal when they hold the same alternative
// with equal contents. An exception of another type passes through and fails the test.
Failure failureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const DecmpfsHeaderError& e) {
        return e;
    } catch (const DecmpfsInlineError& e) {
        return e;
    } catch (const ResourceForkError& e) {
        return e;
    } catch (const LZFSEError& e) {
        return e;
    }
    return std::monostate{};
}

// Builds the 16 header bytes from raw numbers, so that tests can write a magic or type that
// DecmpfsHeader::decoded rejects. The magic is at offset 0, the type at 4 and the size at 8.
Bytes header(std::uint32_t magic, std::uint32_t type, std::uint64_t size) {
    Bytes b(16);
    auto* p = reinterpret_cast<std::uint8_t*>(b.data());
    detail::store32(p, magic);
    detail::store32(p + 4, type);
    detail::store64(p + 8, size);
    return b;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(CompressionType, rawValuesAndNames) {
    EXPECT_EQ(allCompressionTypes.size(), 13u);
    EXPECT_EQ(compressionTypeFromRaw(12), CompressionType::lzfseRsrc);
    EXPECT_EQ(displayName(CompressionType::lzfseRsrc), "LZFSE");
    EXPECT_EQ(displayName(CompressionType::uncompressedRsrcV2), "Uncompressed");
    EXPECT_EQ(displayName(CompressionType::datalessSparse), "Sparse");
    EXPECT_EQ(displayName(CompressionType::lzbitmapAttr), "LZBitmap");
    for (const std::uint32_t raw : {0u, 2u, 15u, 0x80000001u})
        EXPECT_FALSE(compressionTypeFromRaw(raw).has_value()) << raw;
    for (const auto type : allCompressionTypes)
        EXPECT_EQ(compressionTypeFromRaw(rawValue(type)), type);
}

TEST(DecmpfsHeader, encodesAndDecodes) {
    const DecmpfsHeader h{CompressionType::lzfseRsrc, 1048576};
    // Fields are little-endian: type 12 is 0C 00 00 00, and the size 1048576, or 0x100000, puts
    // its 0x10 in the third byte of the last eight.
    const Bytes expected = hexBytes({0x66, 0x70, 0x6D, 0x63, 0x0C, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0});
    const auto encoded = h.encoded();
    EXPECT_EQ(Bytes(encoded.begin(), encoded.end()), expected);
    EXPECT_EQ(DecmpfsHeader::decoded(concat(expected, bytesOf("ignored"))), h);
}

TEST(DecmpfsHeader, errors) {
    const std::pair<Bytes, DecmpfsHeaderError> cases[] = {
        {Bytes(15), DecmpfsHeaderError::insufficientBytes(16, 15)},
        {header(0x66706D63, 12, 1), DecmpfsHeaderError::invalidMagic(0x66706D63)},  // bytes 63 6D 70 66
        {header(DecmpfsHeader::magic, 2, 1), DecmpfsHeaderError::unknownCompressionType(2)},
        {header(DecmpfsHeader::magic, 0x80000001, 1), DecmpfsHeaderError::unknownCompressionType(2147483649u)},
    };
    for (const auto& [bytes, error] : cases)
        EXPECT_EQ(failureOf([&] { (void)DecmpfsHeader::decoded(bytes); }), Failure(error));
}

TEST(DecmpfsInline, roundTripsAndLimits) {
    const Bytes text = textBytes(3, 9000);
    const Bytes lzfse = DecmpfsInline::encodeLZFSE(text);
    EXPECT_EQ(DecmpfsHeader::decoded(lzfse), (DecmpfsHeader{CompressionType::lzfseAttr, 9000}));
    EXPECT_EQ(DecmpfsInline::decode(lzfse), text);

    for (const auto& empty : {DecmpfsInline::encodeLZFSE({}), DecmpfsInline::encodeUncompressedV2({})})
        EXPECT_TRUE(DecmpfsInline::decode(empty).empty());
    EXPECT_EQ(DecmpfsInline::encodeLZFSE({}).size(), 16u);

    // 3785 bytes are the most that fit: 16 of header, one 0xFF marker and the content make exactly
    // 3802. One byte more gives the 3803 in the error below.
    const Bytes fits = randomBytes(4, 3785);
    const Bytes v2 = DecmpfsInline::encodeUncompressedV2(fits);
    EXPECT_EQ(v2.size(), 3802u);
    EXPECT_EQ(v2[16], std::byte{0xFF});
    EXPECT_EQ(DecmpfsInline::decode(v2), fits);

    EXPECT_EQ(failureOf([] { (void)DecmpfsInline::encodeUncompressedV2(randomBytes(4, 3786)); }),
              Failure(DecmpfsInlineError::payloadTooLarge(3803, 3802)));
    // Random bytes do not compress, so 4000 of them remain over the limit even after encoding. The
    // expected total comes from LZFSE::encode, which keeps the check independent of the encoder's
    // exact output size.
    const Bytes random = randomBytes(5, 4000);
    EXPECT_EQ(failureOf([&] { (void)DecmpfsInline::encodeLZFSE(random); }),
              Failure(DecmpfsInlineError::payloadTooLarge(16 + LZFSE::encode(random).size(), 3802)));
}

TEST(DecmpfsInline, decodeErrorsAndExtraBytes) {
    const std::uint32_t magic = DecmpfsHeader::magic;
    const Bytes stream = LZFSE::encode(bytesOf("0123456789"));
    struct Case {
        const char* name;
        Bytes attribute;
        Failure failure;
        Bytes content;
    };
    // An empty failure means that decoding succeeds. In the uncompressed forms, bytes beyond the
    // header's size are dropped and missing ones are an error. The v2 marker is not counted: size
    // 5 with three letters after 0xFF gives truncatedPayload(5, 3). The marker has its own string
    // literal because \xFF followed directly by abcdef would be read as one long hex escape.
    const Case cases[] = {
        {"v2 with more bytes than its size",
         concat(header(magic, 9, 3), bytesOf("\xFF"
                                             "abcdef")),
         {},
         bytesOf("abc")},
        {"v2 with fewer bytes",
         concat(header(magic, 9, 5), bytesOf("\xFF"
                                             "abc")),
         DecmpfsInlineError::truncatedPayload(5, 3),
         {}},
        {"v2 without marker",
         concat(header(magic, 9, 3), bytesOf("abc")),
         DecmpfsInlineError::missingUncompressedV2Prefix(),
         {}},
        {"v2 empty payload", header(magic, 9, 0), DecmpfsInlineError::missingUncompressedV2Prefix(), {}},
        {"v1 uncompressed", concat(header(magic, 1, 2), bytesOf("abc")), {}, bytesOf("ab")},
        {"v1 uncompressed short",
         concat(header(magic, 1, 4), bytesOf("abc")),
         DecmpfsInlineError::truncatedPayload(4, 3),
         {}},
        {"zlib",
         concat(header(magic, 3, 3), bytesOf("abc")),
         DecmpfsInlineError::unsupportedCompressionType(CompressionType::zlibAttr),
         {}},
        {"lzfse of wrong size", concat(header(magic, 11, 11), stream), LZFSEError::decodeFailed(11, 10), {}},
        {"lzfse garbage", concat(header(magic, 11, 4), bytesOf("abcd")), LZFSEError::decodeFailed(4, 0), {}},
        {"huge size",
         concat(header(magic, 11, ~std::uint64_t{0}), stream),
         LZFSEError::decodeFailed(~std::uint64_t{0}, 10),
         {}},
        {"short header", Bytes(10), DecmpfsHeaderError::insufficientBytes(16, 10), {}},
    };
    for (const auto& c : cases) {
        // Stays empty when decode throws, as the assignment is then never reached; this is why the
        // failing cases list an empty content.
        Bytes content;
        EXPECT_EQ(failureOf([&] { content = DecmpfsInline::decode(c.attribute); }), c.failure) << c.name;
        EXPECT_EQ(content, c.content) << c.name;
    }
}

// Reads entry i of the offset table at the start of the fork, four bytes per entry. The fork must
// hold at least 4 * (i + 1) bytes, as nothing is checked here.
std::uint32_t entry(const Bytes& fork, std::size_t i) {
    return detail::load32(reinterpret_cast<const std::uint8_t*>(fork.data()) + 4 * i);
}

// The table has one offset per chunk of up to 65536 content bytes, plus one for the end of the
// last chunk, and the first offset equals the table's own size. So 65536 bytes give one chunk and
// an offset of 8, 65537 give two and 12, and no content leaves a single entry of 4.
TEST(DecmpfsResourceFork, layout) {
    const Bytes one = randomBytes(8, 65536);
    const Bytes fork1 = DecmpfsResourceFork::encodeLZFSE(one);
    EXPECT_EQ(entry(fork1, 0), 8u);
    EXPECT_EQ(entry(fork1, 1), fork1.size());
    EXPECT_EQ(DecmpfsResourceFork::decodeLZFSE(fork1, 65536), one);

    const Bytes two = textBytes(9, 65537);
    const Bytes fork2 = DecmpfsResourceFork::encodeLZFSE(two);
    EXPECT_EQ(entry(fork2, 0), 12u);
    EXPECT_EQ(entry(fork2, 2), fork2.size());
    // Neighbouring entries bound one chunk, which is a full stream that decodes without the
    // others. The second chunk here holds only the last content byte.
    EXPECT_EQ(LZFSE::decode(std::span(fork2).subspan(entry(fork2, 1), entry(fork2, 2) - entry(fork2, 1)), 1),
              Bytes(two.end() - 1, two.end()));
    EXPECT_EQ(DecmpfsResourceFork::decodeLZFSE(fork2, 65537), two);

    EXPECT_EQ(DecmpfsResourceFork::encodeLZFSE({}), hexBytes({4, 0, 0, 0}));

    // Too large to hold in a test; a span over unreadable memory suffices
    // because the size is checked before any byte is read.
    const std::span<const std::byte> tooLarge(reinterpret_cast<const std::byte*>(16), std::size_t{1} << 31);
    EXPECT_EQ(failureOf([&] { (void)DecmpfsResourceFork::encodeLZFSE(tooLarge); }),
              Failure(ResourceForkError::dataExceedsMaximum(2147483648u, 2147483647u)));
}

TEST(DecmpfsResourceFork, decodeErrors) {
    // 196508 bytes make three chunks, the last one 100 bytes short, and thus a table of four
    // entries in 16 bytes.
    const Bytes content = textBytes(10, 3 * 65536 - 100);
    const Bytes fork = DecmpfsResourceFork::encodeLZFSE(content);
    auto patched = [&](std::size_t index, std::uint32_t value) {
        Bytes f = fork;
        detail::store32(reinterpret_cast<std::uint8_t*>(f.data()) + 4 * index, value);
        return f;
    };
    // Chunk 0 replaced by the stream of a shorter content.
    const Bytes shortStream = LZFSE::encode(Bytes(content.begin(), content.begin() + 1000));
    Bytes shortChunk(12);
    shortChunk.insert(shortChunk.end(), shortStream.begin(), shortStream.end());
    auto* table = reinterpret_cast<std::uint8_t*>(shortChunk.data());
    // Both later entries point to the end of the data, so chunk 0 takes all of the stream and
    // chunk 1 is empty.
    detail::store32(table, 12);
    detail::store32(table + 4, static_cast<std::uint32_t>(shortChunk.size()));
    detail::store32(table + 8, static_cast<std::uint32_t>(shortChunk.size()));

    struct Case {
        const char* name;
        Bytes fork;
        std::uint64_t expectedSize;
        Failure failure;
    };
    // The content size fixes how many entries the table must have. For three chunks, 15 bytes
    // cannot hold the four entries, and 15 in entry 2 puts the end of chunk 1 before its start.
    // With a size of 65537, chunk 0 must yield a full 65536 bytes, so a stream of 1000 fails; only
    // the last chunk may be short.
    const Case cases[] = {
        {"size 0 with any table of 4", hexBytes({4, 0, 0, 0, 9, 9}), 0, {}},
        {"fork shorter than its table", Bytes(fork.begin(), fork.begin() + 15), content.size(),
         ResourceForkError::truncated()},
        {"three chunks with a first offset of 12", patched(0, 12), content.size(),
         ResourceForkError::invalidHeader("first offset 12 != 16")},
        {"chunk end beyond the fork", patched(3, static_cast<std::uint32_t>(fork.size() + 1)), content.size(),
         ResourceForkError::truncated()},
        {"chunk end before its start", patched(2, 15), content.size(), ResourceForkError::truncated()},
        {"short chunk that is not the last", shortChunk, 65537, LZFSEError::decodeFailed(65536, 1000)},
        {"size beyond the maximum", fork, std::uint64_t{1} << 40,
         ResourceForkError::dataExceedsMaximum(std::uint64_t{1} << 40, 2147483647)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf([&] { (void)DecmpfsResourceFork::decodeLZFSE(c.fork, c.expectedSize); }), c.failure)
            << c.name;
    }
}

TEST(DecmpfsChunkTable, chunkRanges) {
    const Bytes content = binaryBytes(11, 2 * 65536 + 5);
    const Bytes fork = DecmpfsResourceFork::encodeLZFSE(content);
    // The table alone suffices when the fork's length is known.
    const auto table = DecmpfsResourceFork::chunkTable(std::span(fork).first(16), fork.size(), content.size());
    ASSERT_EQ(table.chunkCount(), 3u);
    EXPECT_EQ(DecmpfsChunkTable::tableSize(content.size()), 16u);
    // 131077 bytes are two full chunks and five bytes more, so the last chunk begins at content
    // offset 131072. Its forkOffset counts from the start of the fork, so it can slice the fork
    // directly.
    const ChunkRange last = table.chunk(2);
    EXPECT_EQ(last.contentOffset, 2u * 65536);
    EXPECT_EQ(last.contentLength, 5u);
    EXPECT_EQ(last.forkOffset + last.forkLength, fork.size());
    Bytes out(last.contentLength);
    EXPECT_EQ(LZFSE::decode(std::span(fork).subspan(last.forkOffset, last.forkLength), std::span(out)), 5u);
    EXPECT_EQ(out, Bytes(content.end() - 5, content.end()));
    EXPECT_THROW((void)table.chunk(3), std::out_of_range);
    // Three chunks need four entries, so 12 bytes are one entry short. The full fork length passed
    // alongside does not help, since the view must hold the whole table.
    EXPECT_EQ(
        failureOf([&] { (void)DecmpfsChunkTable::parse(std::span(fork).first(12), fork.size(), content.size()); }),
        Failure(ResourceForkError::truncated()));
}

}  // namespace
}  // namespace tolvane::codec::test
