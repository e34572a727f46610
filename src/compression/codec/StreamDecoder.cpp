/*
 * Walks a compressed stream block by block: the four-byte magic at the current position picks a
 * decoder, which appends to one shared DecodeOutput and reports how many stream bytes its block
 * took, so the loop can step to the next magic. Decoding ends at the end marker, at the first
 * invalid block or when the output has no room left.
 */
#include "compression/codec/StreamDecoder.h"

#include "compression/codec/ByteIO.h"
#include "compression/codec/DecodeOutput.h"
#include "compression/codec/Format.h"
#include "compression/codec/LZFSEBlockDecoder.h"
#include "compression/codec/LZVNDecoder.h"

namespace tolvane::codec::detail {
namespace {

BlockStatus decodeRawBlock(const std::uint8_t* block, std::size_t size, DecodeOutput& out, std::size_t& consumed) {
    if (size < kRawHeaderSize)
        return BlockStatus::invalid;
    const std::size_t rawSize = load32(block + 4);
    // Compared by subtraction, which cannot wrap because the header check above guarantees size >=
    // kRawHeaderSize.
    if (rawSize > size - kRawHeaderSize)
        return BlockStatus::invalid;
    const std::size_t n = rawSize < out.room() ? rawSize : out.room();
    // memcpy must not get a null pointer even for zero bytes, and an output without capacity may
    // have one.
    if (n > 0)
        std::memcpy(out.data + out.pos, block + kRawHeaderSize, n);
    out.pos += n;
    consumed = kRawHeaderSize + rawSize;
    // With 100 raw bytes and room for 40, 40 are copied and the result is full; with room for
    // exactly 100 it is done, and the loop still looks for the end marker.
    return n < rawSize ? BlockStatus::full : BlockStatus::done;
}

BlockStatus decodeLZVNBlock(const std::uint8_t* block, std::size_t size, DecodeOutput& out, std::size_t& consumed) {
    if (size < kLZVNHeaderSize)
        return BlockStatus::invalid;
    const std::size_t rawSize = load32(block + 4);
    const std::size_t payloadSize = load32(block + 8);
    if (payloadSize > size - kLZVNHeaderSize)
        return BlockStatus::invalid;
    consumed = kLZVNHeaderSize + payloadSize;
    return decodeLZVN(block + kLZVNHeaderSize, payloadSize, rawSize, out);
}

}  // namespace

DecodeResult decodeStream(const std::uint8_t* stream, std::size_t size, std::uint8_t* out,
                          std::size_t capacity) noexcept {
    DecodeOutput output{out, capacity, 0};
    std::size_t pos = 0;
    for (;;) {
        if (size - pos < 4)
            return {DecodeStatus::invalid, 0};  // no end-of-stream marker
        const std::uint8_t* block = stream + pos;
        const std::size_t left = size - pos;
        std::size_t consumed = 0;
        BlockStatus status;
        switch (load32(block)) {
        // Bytes after the end marker are not looked at.
        case kMagicEnd: return {DecodeStatus::complete, output.pos};
        case kMagicRaw: status = decodeRawBlock(block, left, output, consumed); break;
        case kMagicLZVN: status = decodeLZVNBlock(block, left, output, consumed); break;
        case kMagicV1:
        case kMagicV2: status = decodeLZFSEBlock(block, left, output, consumed); break;
        default: return {DecodeStatus::invalid, 0};
        }
        if (status == BlockStatus::invalid)
            return {DecodeStatus::invalid, 0};
        if (status == BlockStatus::full)
            return {DecodeStatus::outputFull, capacity};
        pos += consumed;
    }
}

}  // namespace tolvane::codec::detail
