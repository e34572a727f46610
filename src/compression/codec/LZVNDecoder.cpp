#include "compression/codec/LZVNDecoder.h"

#include "compression/codec/ByteIO.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace tolvane::codec::detail {
namespace {

enum class Op : std::uint8_t {
    undefined,
    end,
    nop,
    smallDistance,   // LL MMM DDD, then one distance byte
    largeDistance,   // LL MMM 111, then a 16-bit distance
    mediumDistance,  // 101 LL MMM, then a 16-bit word of 2 length and 14 distance bits
    previousDistance,
    smallMatch,    // 1111 MMMM: a match at the previous distance
    largeMatch,    // 0xF0, then length - 16
    smallLiteral,  // 1110 LLLL
    largeLiteral,  // 0xE0, then length - 16
};

constexpr std::array<Op, 256> kOps = [] {
    std::array<Op, 256> ops{};
    for (unsigned b = 0; b < 256; ++b) {
        const unsigned high = b >> 4;
        Op op = Op::undefined;
        if (b >= 0xF0)
            op = b == 0xF0 ? Op::largeMatch : Op::smallMatch;
        else if (b >= 0xE0)
            op = b == 0xE0 ? Op::largeLiteral : Op::smallLiteral;
        else if (high == 0xA || high == 0xB)
            op = Op::mediumDistance;
        else if (high == 0x7 || high == 0xD)
            op = Op::undefined;
        else if ((b & 7) == 7)
            op = Op::largeDistance;
        else if ((b & 7) < 6)
            op = Op::smallDistance;
        else if (b >= 0x40)  // (b & 7) == 6 with literals
            op = Op::previousDistance;
        else if (b == 0x06)
            op = Op::end;
        else if (b == 0x0E || b == 0x16)
            op = Op::nop;
        ops[b] = op;
    }
    return ops;
}();

struct Instruction {
    std::size_t headerBytes = 1;
    std::size_t literals = 0;
    std::size_t match = 0;
    std::size_t distance = 0;  // for a match: the distance to use (0 is invalid)
    bool isEnd = false;
};

// Reads the instruction at `ip` (with `left` >= 1 payload bytes) without
// executing it; false for an undefined opcode or one cut off by the payload's end.
bool parseInstruction(const std::uint8_t* ip, std::size_t left, std::size_t previousDistance,
                      Instruction& in) noexcept {
    const unsigned op = *ip;
    const auto needs = [&](std::size_t bytes) { return left >= bytes; };
    switch (kOps[op]) {
    case Op::undefined: return false;
    case Op::end:
        in = {8, 0, 0, 0, true};  // the end instruction is 8 bytes
        return needs(8);
    case Op::nop: in = {}; return true;
    case Op::smallDistance:
        in = {2, op >> 6, ((op >> 3) & 7) + 3u, needs(2) ? ((op & 7u) << 8) | ip[1] : 0};
        return needs(2);
    case Op::largeDistance: in = {3, op >> 6, ((op >> 3) & 7) + 3u, needs(3) ? load16(ip + 1) : 0u}; return needs(3);
    case Op::mediumDistance: {
        if (!needs(3))
            return false;
        const unsigned word = load16(ip + 1);
        in = {3, (op >> 3) & 3, (((op & 7u) << 2) | (word & 3)) + 3u, word >> 2};
        return true;
    }
    case Op::previousDistance: in = {1, op >> 6, ((op >> 3) & 7) + 3u, previousDistance}; return true;
    case Op::smallMatch: in = {1, 0, op & 15u, previousDistance}; return true;
    case Op::largeMatch: in = {2, 0, needs(2) ? ip[1] + 16u : 0u, previousDistance}; return needs(2);
    case Op::smallLiteral: in = {1, op & 15u, 0, 0}; return true;
    case Op::largeLiteral: in = {2, needs(2) ? ip[1] + 16u : 0u, 0, 0}; return needs(2);
    }
    return false;
}

}  // namespace

BlockStatus decodeLZVN(const std::uint8_t* payload, std::size_t payloadSize, std::size_t rawSize,
                       DecodeOutput& out) noexcept {
    if (rawSize == 0)
        return BlockStatus::invalid;
    const std::uint8_t* ip = payload;
    const std::uint8_t* const ipEnd = payload + payloadSize;
    const std::size_t blockEnd = out.pos + rawSize;  // rawSize < 2^32: no overflow
    std::size_t previousDistance = 0;                // none yet: a match needing it is invalid
    std::uint8_t* const base = out.data;
    std::size_t pos = out.pos;
    const std::size_t capacity = out.capacity;

    while (ip < ipEnd) {
        const std::size_t left = static_cast<std::size_t>(ipEnd - ip);
        Instruction in;
        if (!parseInstruction(ip, left, previousDistance, in))
            return BlockStatus::invalid;
        if (in.isEnd) {
            // The end instruction must close the payload and the block's output.
            out.pos = pos;
            return left == 8 && pos == blockEnd ? BlockStatus::done : BlockStatus::invalid;
        }
        if (in.literals > left - in.headerBytes || in.literals + in.match > blockEnd - pos)
            return BlockStatus::invalid;
        ip += in.headerBytes;

        if (in.literals > 0) {
            const std::size_t n = std::min(in.literals, capacity - pos);
            if (n > 0)
                std::memcpy(base + pos, ip, n);
            pos += n;
            ip += in.literals;
            if (n < in.literals) {
                out.pos = pos;
                return BlockStatus::full;
            }
        }
        if (in.match > 0) {
            // Checked when a distance is first used; the output only grows after.
            if (in.distance == 0 || in.distance > pos)
                return BlockStatus::invalid;
            previousDistance = in.distance;
            if (capacity - pos >= in.match + kWildCopySlack) {
                copyMatchFast(base + pos, in.distance, in.match);
                pos += in.match;
            } else {
                const std::size_t n = std::min(in.match, capacity - pos);
                copyMatchExact(base + pos, in.distance, n);
                pos += n;
                if (n < in.match) {
                    out.pos = pos;
                    return BlockStatus::full;
                }
            }
        }
    }
    return BlockStatus::invalid;  // no end instruction
}

}  // namespace tolvane::codec::detail
