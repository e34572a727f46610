// Hand-made streams: every block kind, several blocks in one stream, matches
// that reach into earlier blocks, the "bvx1" header, and golden corrupt
// streams that must be rejected.

#include "CodecTestData.h"

#include "compression/codec/ByteIO.h"
#include "compression/codec/FSE.h"
#include "compression/codec/Format.h"
#include "compression/codec/LZFSE.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

namespace tolvane::codec::test {
namespace {

// Joins hand-made pieces end to end. The bytes are taken as they are, so the order of the calls is
// the order of the blocks in the stream.
void append(Bytes& out, const Bytes& more) {
    out.insert(out.end(), more.begin(), more.end());
}

// Shifts the value out low byte first, so the result is little-endian whatever the host's own
// order: 75 becomes 4B 00 00 00.
void appendU32(Bytes& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::byte>(v >> (8 * i)));
}

// The header is 8 bytes, the magic and the content length. Empty content gives a header with
// nothing after it, which the decoder has to step over.
Bytes rawBlock(std::string_view content) {
    Bytes b = bytesOf("bvx-");
    appendU32(b, static_cast<std::uint32_t>(content.size()));
    append(b, bytesOf(content));
    return b;
}

// The header is 12 bytes: magic, decoded size, payload size. rawSize is the caller's claim and is
// not compared with the payload, which lets the corrupt cases state a wrong one. The payload has
// to bring its own end instruction.
Bytes lzvnBlock(std::uint32_t rawSize, const Bytes& payload) {
    Bytes b = bytesOf("bvxn");
    appendU32(b, rawSize);
    appendU32(b, static_cast<std::uint32_t>(payload.size()));
    append(b, payload);
    return b;
}

// Drops the last 4 bytes without looking at them, so the stream must end with the marker.
Bytes withoutEndMarker(Bytes stream) {
    stream.resize(stream.size() - 4);
    return stream;
}

const Bytes kEnd = bytesOf("bvx$");
// The end instruction takes 8 bytes in the payload: the opcode 06 and seven zeros.
const Bytes kLZVNEnd = hexBytes({6, 0, 0, 0, 0, 0, 0, 0});

// One instruction of each LZVN kind after an 8-byte raw block.
Bytes everyLZVNInstruction() {
    // 0x40 is binary 01 000 000: one literal, match length 0 + 3, upper distance bits 0. The byte
    // 0x09 holds the lower distance bits, so "abc" is copied after the "X".
    Bytes payload = hexBytes({0x0E, 0x40, 0x09});  // no-op; small distance: "X", 3 bytes at 9
    append(payload, bytesOf("X"));
    // 0x4E is binary 01 001 110: one literal, match length 1 + 3, and the low bits 110 mean that
    // distance 9 is used again.
    append(payload, hexBytes({0x4E}));  // previous distance: "Y", 4 bytes
    append(payload, bytesOf("Y"));
    // The match length in 0xA4 0x31 is split: 100 from the first byte and 01 from the second make
    // 17, plus 3 is 20. The upper six bits of 0x31 give distance 12. 0x97 is binary 10 010 111:
    // two literals, length 2 + 3, then a 16-bit little-endian distance, 0x0014 = 20.
    append(payload, hexBytes({0xA4, 0x31, 0x00, 0x97, 0x14, 0x00}));  // medium: 20 at 12; large: "Zz", 5 at 20
    append(payload, bytesOf("Zz"));
    // 0xF0 takes its length from the next byte plus 16, so 4 + 16 = 20, while 0xF3 holds its 3
    // itself. Both reuse distance 20. 0xE0 counts its literals the same way: 0 + 16.
    append(payload, hexBytes({0xF0, 0x04, 0xF3, 0xE0, 0x00}));  // match-only 20 and 3; 16 literals
    append(payload, bytesOf("0123456789abcdef"));
    append(payload, kLZVNEnd);
    Bytes s = rawBlock("abcdefgh");
    // The decoded size is the sum of the steps, 4 + 5 + 20 + 7 + 20 + 3 + 16 = 75, without the 8
    // bytes of the raw block.
    append(s, lzvnBlock(75, payload));
    append(s, kEnd);
    return s;
}

// Rewrites a stream's "bvx2" blocks with the fixed-size "bvx1" header.
Bytes toV1(const Bytes& stream) {
    Bytes out;
    std::size_t pos = 0;
    while (true) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(stream.data() + pos);
        // Converts the leading run of "bvx2" blocks. From the first other magic on, the rest is
        // copied unchanged, end marker included. The stream must hold such a magic, since this is
        // the loop's only exit.
        if (detail::load32(p) != detail::kMagicV2) {
            out.insert(out.end(), stream.begin() + static_cast<long>(pos), stream.end());
            return out;
        }
        const std::uint64_t w0 = detail::load64(p + 8), w1 = detail::load64(p + 16), w2 = detail::load64(p + 24);
        // HeaderSize is the low half of w2 and counts the 32 fixed bytes too, so the frequency
        // table takes up headerSize - 32 bytes.
        const auto headerSize = static_cast<std::uint32_t>(w2);
        std::array<std::uint16_t, detail::kFrequencyCount> freq{};
        EXPECT_TRUE(detail::readFrequencyTable(p + 32, headerSize - 32, freq));
        const auto literalPayload = static_cast<std::uint32_t>((w0 >> 20) & 0xFFFFF);
        const auto lmdPayload = static_cast<std::uint32_t>((w1 >> 40) & 0xFFFFF);

        std::array<std::uint8_t, detail::kV1HeaderSize> h{};
        std::uint8_t* q = h.data();
        detail::store32(q, detail::kMagicV1);
        detail::store32(q + 4, detail::load32(p + 4));
        detail::store32(q + 8, literalPayload + lmdPayload);
        detail::store32(q + 12, static_cast<std::uint32_t>(w0 & 0xFFFFF));
        detail::store32(q + 16, static_cast<std::uint32_t>((w0 >> 40) & 0xFFFFF));
        detail::store32(q + 20, literalPayload);
        detail::store32(q + 24, lmdPayload);
        // "bvx2" stores this bit count with 7 added so that -7 to 0 fits in 3 bits; "bvx1" holds
        // the signed value. A stored 4 becomes -3, written as FFFFFFFD.
        detail::store32(q + 28, static_cast<std::uint32_t>(static_cast<int>((w0 >> 60) & 7) - 7));
        for (int i = 0; i < 4; ++i)
            detail::store16(q + 32 + 2 * i, static_cast<std::uint16_t>((w1 >> (10 * i)) & 0x3FF));
        detail::store32(q + 40, static_cast<std::uint32_t>(static_cast<int>((w1 >> 60) & 7) - 7));
        for (int i = 0; i < 3; ++i)
            detail::store16(q + 44 + 2 * i, static_cast<std::uint16_t>((w2 >> (32 + 10 * i)) & 0x3FF));
        for (std::size_t i = 0; i < freq.size(); ++i)
            detail::store16(q + 50 + 2 * i, freq[i]);
        const auto* hb = reinterpret_cast<const std::byte*>(h.data());
        out.insert(out.end(), hb, hb + h.size());
        const auto payloadStart = stream.begin() + static_cast<long>(pos + headerSize);
        // The coded payload is the same in both forms, so it is copied as it stands behind the new
        // header.
        out.insert(out.end(), payloadStart, payloadStart + literalPayload + lmdPayload);
        pos += headerSize + literalPayload + lmdPayload;
    }
}

struct ValidCase {
    const char* name;
    Bytes stream;
    Bytes content;
};

TEST(LZFSEStreamForms, validStreamsDecode) {
    const Vector text = loadVector("text-4096");
    const Vector big = loadVector("mixed-1MiB");
    const Bytes a = textBytes(1, 30000), b = textBytes(2, 3000);

    // Decoding stops at the first end marker, so each part loses its own and one is added after
    // the last block.
    Bytes multi = withoutEndMarker(LZFSE::encode(a));  // bvx2
    append(multi, rawBlock("--"));
    append(multi, withoutEndMarker(LZFSE::encode(b)));  // bvxn
    append(multi, kEnd);
    Bytes multiContent = a;
    append(multiContent, bytesOf("--"));
    append(multiContent, b);

    Bytes crossBlock = rawBlock("hello ");
    Bytes crossPayload = hexBytes({0x18, 0x06});  // 6 bytes from 6 back, in the previous block
    append(crossPayload, kLZVNEnd);
    append(crossBlock, lzvnBlock(6, crossPayload));
    append(crossBlock, kEnd);

    Bytes trailing = text.stream;
    append(trailing, bytesOf("ignored after the end marker"));

    const ValidCase cases[] = {
        {"end marker only", kEnd, {}},
        {"empty raw block",
         [] {
             Bytes s = rawBlock("");
             append(s, rawBlock("abc"));
             append(s, kEnd);
             return s;
         }(),
         bytesOf("abc")},
        {"LZVN reaching into a raw block", crossBlock, bytesOf("hello hello ")},
        {"every LZVN instruction", everyLZVNInstruction(),
         bytesOf("abcdefghXabcYefghfghXabcYefghfghXabcYZzhXabcYefghfghXabcYZzhXabcYef0123456789abcdef")},
        {"LZFSE, raw and LZVN blocks", multi, multiContent},
        {"bvx1 header", toV1(text.stream), text.raw},
        {"bvx1 headers over many blocks", toV1(big.stream), big.raw},
        {"bytes after the end marker", trailing, text.raw},
    };
    for (const auto& c : cases) {
        // With eight spare bytes the length cannot be taken from the buffer's size; it has to come
        // from the stream.
        Bytes out(c.content.size() + 8);
        const DecodeResult r = LZFSE::decodeInto(c.stream, out);
        EXPECT_EQ(r.status, DecodeStatus::complete) << c.name;
        EXPECT_EQ(r.produced, c.content.size()) << c.name;
        out.resize(r.produced);
        EXPECT_EQ(out, c.content) << c.name;
    }
}

TEST(LZFSEStreamForms, corruptStreamsAreRejected) {
    const Vector text = loadVector("text-4096");
    // A good 8-byte raw block goes first, so distances up to 8 are valid and the fault lies in the
    // LZVN block. Distance 9 is then the first that reaches too far back.
    auto lzvn = [](std::uint32_t rawSize, Bytes payload, const char* prefix = "abcdefgh") {
        Bytes s = rawBlock(prefix);
        append(s, lzvnBlock(rawSize, std::move(payload)));
        append(s, kEnd);
        return s;
    };
    auto withEnd = [&](Bytes payload) {
        append(payload, kLZVNEnd);
        return payload;
    };

    Bytes extraTableByte = text.stream;  // HeaderSize one larger, one more byte in the table
    // HeaderSize sits at offset 24. The table ends at byte 166 in this vector, so the extra zero
    // goes in at 167 and the payload moves one byte on.
    detail::store32(reinterpret_cast<std::uint8_t*>(extraTableByte.data()) + 24, 168);
    extraTableByte.insert(extraTableByte.begin() + 167, std::byte{0});

    Bytes shortHeader = text.stream;
    detail::store32(reinterpret_cast<std::uint8_t*>(shortHeader.data()) + 24, 31);

    Bytes badPadding = text.stream;  // LiteralBits -3: the top 3 bits of the last literal byte must be 0
    badPadding[208] |= std::byte{0x80};

    Bytes v1BadState = toV1(text.stream);
    // Valid states run from 0 to 1023. The 10-bit field of "bvx2" cannot hold 1024, so this case
    // needs the 16-bit field at offset 32 of "bvx1".
    detail::store16(reinterpret_cast<std::uint8_t*>(v1BadState.data()) + 32, 1024);

    Bytes lzvnBadEnd = lzvn(1, withEnd(hexBytes({0xE1, 'x'})));
    lzvnBadEnd.insert(lzvnBadEnd.end() - 4, std::byte{0});  // a byte after the end instruction
    // The raw block takes 8 + 8 bytes, so the LZVN payload size is at 16 + 8 = 24. It was 2 + 8 =
    // 10 and has to become 11, or the extra byte would be read as the start of the next block.
    detail::store32(reinterpret_cast<std::uint8_t*>(lzvnBadEnd.data()) + 24, 11);

    Bytes rawPastInput = rawBlock("abc");
    detail::store32(reinterpret_cast<std::uint8_t*>(rawPastInput.data()) + 4, 16);

    const std::pair<const char*, Bytes> cases[] = {
        {"unknown magic", bytesOf("bvx?")},
        {"nothing", {}},
        {"raw block runs past the input", rawPastInput},
        {"no end marker", withoutEndMarker(text.stream)},
        {"cut inside a block", Bytes(text.stream.begin(), text.stream.begin() + 400)},
        {"LZVN match-only before any distance", lzvn(3, withEnd(hexBytes({0xF3})))},
        {"LZVN undefined opcode", lzvn(3, withEnd(hexBytes({0x70, 0, 0})))},
        {"LZVN distance before the output", lzvn(3, withEnd(hexBytes({0x00, 9})))},
        {"LZVN distance 0", lzvn(3, withEnd(hexBytes({0x00, 0})))},
        {"LZVN output short of RawSize", lzvn(2, withEnd(hexBytes({0xE1, 'x'})))},
        {"LZVN output past RawSize", lzvn(1, withEnd(hexBytes({0xE2, 'x', 'y'})))},
        {"LZVN RawSize 0", lzvn(0, withEnd({}))},
        {"LZVN without end instruction", lzvn(1, hexBytes({0xE1, 'x'}))},
        {"LZVN bytes after the end instruction", lzvnBadEnd},
        {"LZVN literals past the payload", lzvn(5, hexBytes({0xE5, 'x'}))},
        {"bvx2 HeaderSize below 32", shortHeader},
        {"bvx2 frequency table with a spare byte", extraTableByte},
        {"bvx2 nonzero padding bits", badPadding},
        {"bvx1 literal state out of range", v1BadState},
    };
    for (const auto& [name, stream] : cases) {
        // The streams made by lzvn hold eight good bytes before the fault, yet the result must
        // still report 0 bytes produced.
        Bytes out(8192);
        const DecodeResult r = LZFSE::decodeInto(stream, out);
        EXPECT_EQ(r.status, DecodeStatus::invalid) << name;
        EXPECT_EQ(r.produced, 0u) << name;
    }
}

}  // namespace
}  // namespace tolvane::codec::test
