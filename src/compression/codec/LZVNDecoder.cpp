#include "compression/codec/LZVNDecoder.h"

#include "compression/codec/ByteIO.h"

#include <array>

namespace tolvane::codec::detail {
namespace {

enum class Op : std::uint8_t {
    undefined,
    end,
    nop,
    smallDistance,  // LL MMM DDD, then one distance byte
    largeDistance,  // LL MMM 111, then a 16-bit distance
    mediumDistance, // 101 LL MMM, then a 16-bit word of 2 length and 14 distance bits
    previousDistance,
    smallMatch,     // 1111 MMMM: a match at the previous distance
    largeMatch,     // 0xF0, then length - 16
    smallLiteral,   // 1110 LLLL
    largeLiteral,   // 0xE0, then length - 16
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
        else if (b >= 0x40) // (b & 7) == 6 with literals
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
    std::size_t distance = 0; // 0: keep the previous distance
};

} // namespace

BlockStatus decodeLZVN(const std::uint8_t* payload, std::size_t payloadSize, std::size_t rawSize,
                       DecodeOutput& out) noexcept
{
    if (rawSize == 0)
        return BlockStatus::invalid;
    const std::uint8_t* ip = payload;
    const std::uint8_t* const ipEnd = payload + payloadSize;
    const std::size_t blockEnd = out.pos + rawSize; // rawSize < 2^32: no overflow
    std::size_t previousDistance = 0;

    while (ip < ipEnd) {
        const std::size_t left = static_cast<std::size_t>(ipEnd - ip);
        const unsigned op = *ip;
        Instruction in;
        switch (kOps[op]) {
        case Op::undefined:
            return BlockStatus::invalid;
        case Op::end:
            // The end instruction is 8 bytes and must close the payload.
            if (left != 8 || out.pos != blockEnd)
                return BlockStatus::invalid;
            return BlockStatus::done;
        case Op::nop:
            ++ip;
            continue;
        case Op::smallDistance:
            if (left < 2)
                return BlockStatus::invalid;
            in = {2, op >> 6, ((op >> 3) & 7) + 3u, ((op & 7u) << 8) | ip[1]};
            break;
        case Op::largeDistance:
            if (left < 3)
                return BlockStatus::invalid;
            in = {3, op >> 6, ((op >> 3) & 7) + 3u, load16(ip + 1)};
            break;
        case Op::mediumDistance: {
            if (left < 3)
                return BlockStatus::invalid;
            const unsigned word = load16(ip + 1);
            in = {3, (op >> 3) & 3, (((op & 7u) << 2) | (word & 3)) + 3u, word >> 2};
            break;
        }
        case Op::previousDistance:
            in = {1, op >> 6, ((op >> 3) & 7) + 3u, previousDistance};
            break;
        case Op::smallMatch:
            in = {1, 0, op & 15u, previousDistance};
            break;
        case Op::largeMatch:
            if (left < 2)
                return BlockStatus::invalid;
            in = {2, 0, ip[1] + 16u, previousDistance};
            break;
        case Op::smallLiteral:
            in = {1, op & 15u, 0, 0};
            break;
        case Op::largeLiteral:
            if (left < 2)
                return BlockStatus::invalid;
            in = {2, ip[1] + 16u, 0, 0};
            break;
        }

        if (in.literals > left - in.headerBytes || in.literals + in.match > blockEnd - out.pos)
            return BlockStatus::invalid;
        ip += in.headerBytes;
        if (in.literals > 0) {
            const std::size_t n = in.literals < out.room() ? in.literals : out.room();
            if (n > 0)
                std::memcpy(out.data + out.pos, ip, n);
            out.pos += n;
            ip += in.literals;
            if (n < in.literals)
                return BlockStatus::full;
        }
        if (in.match > 0) {
            // Distances are checked once, when set; output only grows after.
            if (in.distance == 0 || in.distance > out.pos)
                return BlockStatus::invalid;
            previousDistance = in.distance;
            if (out.room() >= in.match + kWildCopySlack) {
                copyMatchFast(out.data + out.pos, in.distance, in.match);
                out.pos += in.match;
            } else {
                const std::size_t n = in.match < out.room() ? in.match : out.room();
                copyMatchExact(out.data + out.pos, in.distance, n);
                out.pos += n;
                if (n < in.match)
                    return BlockStatus::full;
            }
        }
    }
    return BlockStatus::invalid; // no end instruction
}

} // namespace tolvane::codec::detail
