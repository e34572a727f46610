/*
 * Turns one compressed block into output bytes in two passes: all literals are first decoded into
 * a per-thread buffer, then a loop of (literal count, match length, distance) triples interleaves
 * them with copies of earlier output. Both header layouts are parsed into the same BlockHeader, so
 * everything after parsing is shared. The order matters: sizes and limits are checked before any
 * table is built or payload read, and the tables must exist before the state machines index them.
 * Each stage reports malformed input by its return value, and decodeLZFSEBlock stops at the first
 * failure.
 */
#include "compression/codec/LZFSEBlockDecoder.h"

#include "compression/codec/BitStream.h"
#include "compression/codec/ByteIO.h"
#include "compression/codec/FSE.h"
#include "compression/codec/Format.h"

#include <array>
#include <span>

namespace tolvane::codec::detail {
namespace {

// The common form of both header layouts. The values are as read from the input, and later code
// may use them as sizes or table indexes only once decodeLZFSEBlock has checked the total size and
// checkLimits has passed. A parser that returns false may leave fields unset.
struct BlockHeader {
    std::uint32_t literalCount;
    std::uint32_t matchCount;
    std::uint32_t literalPayloadSize;
    std::uint32_t lmdPayloadSize;
    // Zero or negative: minus the number of padding bits at the end of the payload, which is where
    // the backward reader starts.
    int literalBits;
    int lmdBits;
    std::array<std::uint32_t, 4> literalStates;
    std::uint32_t lState;
    std::uint32_t mState;
    std::uint32_t dState;
    std::size_t headerSize;
    std::array<std::uint16_t, kFrequencyCount> freq;
};

// Per-thread tables and literal buffer, so a block decode allocates nothing.
struct Scratch {
    std::array<LiteralDecodeEntry, kLiteralStates> literalTable;
    std::array<LmdDecodeEntry, kLStates> lTable;
    std::array<LmdDecodeEntry, kMStates> mTable;
    std::array<LmdDecodeEntry, kDStates> dTable;
    // Literals are decoded in whole groups of four, and fast copies read up
    // to kWildCopySlack bytes past the last one used.
    std::array<std::uint8_t, kMaxLiteralCount + 4 + kWildCopySlack> literals;
};

// The contents survive from one block to the next on the same thread, so a stage may read only
// what the current block has built or decoded.
Scratch& scratch() noexcept {
    thread_local Scratch instance;
    return instance;
}

bool parseV1(const std::uint8_t* p, std::size_t size, BlockHeader& h) noexcept {
    if (size < kV1HeaderSize)
        return false;
    h.headerSize = kV1HeaderSize;
    h.literalCount = load32(p + 12);
    h.matchCount = load32(p + 16);
    h.literalPayloadSize = load32(p + 20);
    h.lmdPayloadSize = load32(p + 24);
    // Taken as a signed 32-bit number, so any value can appear here; checkLimits narrows it to
    // -8..0.
    h.literalBits = static_cast<std::int32_t>(load32(p + 28));
    for (int i = 0; i < 4; ++i)
        h.literalStates[i] = load16(p + 32 + 2 * i);
    h.lmdBits = static_cast<std::int32_t>(load32(p + 40));
    h.lState = load16(p + 44);
    h.mState = load16(p + 46);
    h.dState = load16(p + 48);
    for (unsigned i = 0; i < kFrequencyCount; ++i)
        h.freq[i] = load16(p + 50 + 2 * i);
    return true;
}

bool parseV2(const std::uint8_t* p, std::size_t size, BlockHeader& h) noexcept {
    if (size < kV2FixedHeaderSize)
        return false;
    const std::uint64_t w0 = load64(p + 8);
    const std::uint64_t w1 = load64(p + 16);
    const std::uint64_t w2 = load64(p + 24);
    h.headerSize = static_cast<std::uint32_t>(w2);
    // The lower bound keeps the subtraction that gives the frequency table's length from wrapping,
    // and the upper one keeps the table inside the input.
    if (h.headerSize < kV2FixedHeaderSize || h.headerSize > size)
        return false;
    h.literalCount = static_cast<std::uint32_t>(w0 & 0xFFFFF);
    h.literalPayloadSize = static_cast<std::uint32_t>((w0 >> 20) & 0xFFFFF);
    h.matchCount = static_cast<std::uint32_t>((w0 >> 40) & 0xFFFFF);
    // Stored as 7 minus the padding: with 3 padding bits the field holds 4, and 4 - 7 gives -3.
    h.literalBits = static_cast<int>((w0 >> 60) & 7) - 7;
    for (int i = 0; i < 4; ++i)
        h.literalStates[i] = static_cast<std::uint32_t>((w1 >> (10 * i)) & 0x3FF);
    h.lmdPayloadSize = static_cast<std::uint32_t>((w1 >> 40) & 0xFFFFF);
    h.lmdBits = static_cast<int>((w1 >> 60) & 7) - 7;
    h.lState = static_cast<std::uint32_t>((w2 >> 32) & 0x3FF);
    h.mState = static_cast<std::uint32_t>((w2 >> 42) & 0x3FF);
    h.dState = static_cast<std::uint32_t>((w2 >> 52) & 0x3FF);
    if (h.headerSize == kV2FixedHeaderSize) {
        h.freq.fill(0);  // the table may be omitted when no table is used
        return true;
    }
    return readFrequencyTable(p + kV2FixedHeaderSize, h.headerSize - kV2FixedHeaderSize, h.freq);
}

bool checkLimits(const BlockHeader& h) noexcept {
    if (h.literalCount > kMaxLiteralCount || h.matchCount > kMaxMatchCount)
        return false;
    // The first lookup of each state indexes its table without a bounds check, so an initial state
    // must already be in range.
    for (const auto s : h.literalStates)
        if (s >= kLiteralStates)
            return false;
    if (h.lState >= kLStates || h.mState >= kMStates || h.dState >= kDStates)
        return false;
    // The reference decoder accepts Bits of -8 in "bvx1" headers.
    if (h.literalBits < -8 || h.literalBits > 0 || h.lmdBits < -8 || h.lmdBits > 0)
        return false;
    // This holds even for a block without matches, because executeTriples sets up its reader
    // before looking at matchCount.
    return h.lmdPayloadSize >= (h.lmdBits == 0 ? 7u : 8u);
}

bool buildTables(const BlockHeader& h, Scratch& s) noexcept {
    // The frequencies lie in one array in the order L, M, D, literals, the same order
    // LZFSEBlockWriter uses when it builds its tables.
    const std::span<const std::uint16_t> freq(h.freq);
    const auto lFreq = freq.subspan(0, kLSymbols);
    const auto mFreq = freq.subspan(kLSymbols, kMSymbols);
    const auto dFreq = freq.subspan(kLSymbols + kMSymbols, kDSymbols);
    const auto litFreq = freq.subspan(kLSymbols + kMSymbols + kDSymbols, kLiteralSymbols);
    // Tables that are used must sum to exactly their state count; unused
    // ones may be anything up to it.
    auto sum = [](std::span<const std::uint16_t> f) {
        unsigned total = 0;
        for (const auto v : f)
            total += v;
        return total;
    };
    if (sum(lFreq) > kLStates || sum(mFreq) > kMStates || sum(dFreq) > kDStates || sum(litFreq) > kLiteralStates)
        return false;
    // A skipped table keeps the entries of an earlier block. They are not read: with a zero count
    // decodeLiterals returns early and the triple loop does not run.
    if (h.literalCount > 0 && !buildLiteralDecodeTable(litFreq, s.literalTable.data()))
        return false;
    if (h.matchCount > 0) {
        return buildLmdDecodeTable(lFreq, kLStates, kLExtraBits.data(), kLBase.data(), s.lTable.data()) &&
               buildLmdDecodeTable(mFreq, kMStates, kMExtraBits.data(), kMBase.data(), s.mTable.data()) &&
               buildLmdDecodeTable(dFreq, kDStates, kDExtraBits.data(), kDBase.data(), s.dTable.data());
    }
    return true;
}

bool decodeLiterals(const BlockHeader& h, const std::uint8_t* payload, Scratch& s) noexcept {
    if (h.literalCount == 0)
        return true;
    BackwardBitReader reader;
    if (!reader.init(payload, h.literalPayloadSize, h.literalBits))
        return false;
    const LiteralDecodeEntry* table = s.literalTable.data();
    std::uint32_t s0 = h.literalStates[0], s1 = h.literalStates[1];
    std::uint32_t s2 = h.literalStates[2], s3 = h.literalStates[3];
    std::uint8_t* lit = s.literals.data();
    // The end may fall inside a group: for 5 literals the loop runs twice and writes 8 bytes. The
    // 3 extra ones land in the buffer's spare room, and no triple can consume them.
    std::uint8_t* const end = lit + h.literalCount;
    // Four states share one stream; a group reads at most 40 bits, which one
    // refill provides.
    for (; lit < end; lit += 4) {
        reader.refill();
        // Each state yields every fourth literal, but all draw from the same reader, so the order
        // s0 to s3 is part of the format. The writer encodes the same sequence in reverse.
        LiteralDecodeEntry e = table[s0];
        lit[0] = e.symbol;
        s0 = e.delta + reader.read(e.bits);
        e = table[s1];
        lit[1] = e.symbol;
        s1 = e.delta + reader.read(e.bits);
        e = table[s2];
        lit[2] = e.symbol;
        s2 = e.delta + reader.read(e.bits);
        e = table[s3];
        lit[3] = e.symbol;
        s3 = e.delta + reader.read(e.bits);
        if (reader.hasOverrun())
            return false;
    }
    return true;
}

// One read supplies both the next state and the value: the low extraBits bits are added to the
// value's base, the rest to delta. With totalBits 5, extraBits 3 and x = 22 (binary 10110), the
// state becomes delta + 2 and the value valueBase + 6.
inline std::uint32_t decodeValue(const LmdDecodeEntry* table, std::uint32_t& state,
                                 BackwardBitReader& reader) noexcept {
    const LmdDecodeEntry e = table[state];
    const std::uint32_t x = reader.read(e.totalBits);
    state = e.delta + (x >> e.extraBits);
    return e.valueBase + (x & ((1u << e.extraBits) - 1));
}

// Copies near the end of the caller's buffer, stopping when it is full.
BlockStatus executeExact(DecodeOutput& out, const std::uint8_t* literals, std::size_t l, std::size_t m,
                         std::size_t distance) noexcept {
    std::uint8_t* dst = out.data + out.pos;
    const std::size_t litCopy = l < out.room() ? l : out.room();
    // memcpy requires valid pointers even for a length of zero, so an empty copy skips it.
    if (litCopy > 0)
        std::memcpy(dst, literals, litCopy);
    out.pos += litCopy;
    if (litCopy < l)
        return BlockStatus::full;
    // The room is taken again after the literals. With 5 bytes of room, l = 3 and m = 4, 3
    // literals and 2 match bytes are written and the result is full; an exact fit is still done.
    const std::size_t matchCopy = m < out.room() ? m : out.room();
    copyMatchExact(out.data + out.pos, distance, matchCopy);
    out.pos += matchCopy;
    return matchCopy < m ? BlockStatus::full : BlockStatus::done;
}

BlockStatus executeTriples(const BlockHeader& h, const std::uint8_t* payload, Scratch& s, DecodeOutput& out) noexcept {
    BackwardBitReader reader;
    if (!reader.init(payload, h.lmdPayloadSize, h.lmdBits))
        return BlockStatus::invalid;
    std::uint32_t lState = h.lState, mState = h.mState, dState = h.dState;
    const std::uint8_t* lit = s.literals.data();
    const std::uint8_t* const litEnd = lit + h.literalCount;
    // Larger than any real distance: a block may not start with a repeat.
    std::size_t distance = ~std::size_t{0};
    // Locals rather than `out`'s fields: stores through the byte pointer
    // would otherwise force them to be reloaded after every copy.
    std::uint8_t* const base = out.data;
    std::size_t pos = out.pos;
    const std::size_t capacity = out.capacity;

    for (std::uint32_t i = 0; i < h.matchCount; ++i) {
        // One refill covers the at most 14 + 17 + 23 bits of a triple.
        reader.refill();
        // L, M and D share one stream, so these three reads must stay in this order; the writer
        // encodes D, M, L while walking backwards.
        const std::size_t l = decodeValue(s.lTable.data(), lState, reader);
        const std::size_t m = decodeValue(s.mTable.data(), mState, reader);
        const std::size_t d = decodeValue(s.dTable.data(), dState, reader);
        if (reader.hasOverrun()) [[unlikely]]
            return BlockStatus::invalid;
        // Zero means "repeat the previous distance". In the first triple that leaves the initial
        // huge value, which the check below rejects even if the match is empty.
        if (d != 0)
            distance = d;
        // Checked before anything is copied. The literals go out first, so a match may reach back
        // into them, and also into output of earlier blocks, hence pos + l.
        if (l > static_cast<std::size_t>(litEnd - lit) || distance > pos + l) [[unlikely]]
            return BlockStatus::invalid;

        if (capacity - pos >= l + m + kWildCopySlack) [[likely]] {
            std::uint8_t* dst = base + pos;
            wildCopy16(dst, lit, l);
            copyMatchFast(dst + l, distance, m);
            pos += l + m;
        } else {
            // executeExact works on out itself, so the local position is handed over before the
            // call and taken back after it.
            out.pos = pos;
            const auto status = executeExact(out, lit, l, m, distance);
            pos = out.pos;
            if (status != BlockStatus::done)
                return status;
        }
        // Literals left after the last triple are ignored. The writer pads its count to a multiple
        // of four, so up to three zeros can remain.
        lit += l;
    }
    out.pos = pos;
    return BlockStatus::done;
}

}  // namespace

BlockStatus decodeLZFSEBlock(const std::uint8_t* block, std::size_t size, DecodeOutput& out,
                             std::size_t& consumed) noexcept {
    BlockHeader h;
    // Any magic other than V1 is parsed as V2, so the caller must have told block types apart
    // already.
    const bool parsed = load32(block) == kMagicV1 ? parseV1(block, size, h) : parseV2(block, size, h);
    if (!parsed)
        return BlockStatus::invalid;
    // Added as size_t, since V1 payload sizes use all 32 bits and a 32-bit sum could wrap to a
    // small total.
    const std::size_t total = h.headerSize + std::size_t{h.literalPayloadSize} + h.lmdPayloadSize;
    if (total > size || !checkLimits(h))
        return BlockStatus::invalid;

    Scratch& s = scratch();
    const std::uint8_t* literalPayload = block + h.headerSize;
    if (!buildTables(h, s) || !decodeLiterals(h, literalPayload, s))
        return BlockStatus::invalid;
    const auto status = executeTriples(h, literalPayload + h.literalPayloadSize, s, out);
    // For full or invalid, consumed keeps the caller's value.
    if (status == BlockStatus::done)
        consumed = total;
    return status;
}

}  // namespace tolvane::codec::detail
