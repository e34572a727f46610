/*
 * Turns file content into a resource fork of separately compressed chunks and back, spreading the
 * chunks over ChunkWorkers. Encoding compresses into fixed slots first, since a chunk's place in
 * the fork is known only once the sizes of those before it are. Decoding reads the places from the
 * parsed table, so each chunk can go straight to its final position. Workers share buffers but
 * write only at their own index or range, and the calling code assembles results and picks errors
 * in chunk order.
 */
#include "compression/ParallelResourceFork.h"

#include "compression/ChunkWorkers.h"
#include "compression/ReusableBuffer.h"
#include "compression/codec/DecmpfsErrors.h"
#include "compression/codec/DecmpfsResourceFork.h"
#include "compression/codec/LZFSE.h"

#include <algorithm>
#include <exception>

namespace tolvane::compression {

namespace {

using codec::DecmpfsResourceFork;

// Shifts rather than copying memory, so the bytes come out the same on any host: 0x00000110 is
// appended as 10 01 00 00.
void appendLittleEndian32(std::vector<std::byte>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<std::byte>((value >> shift) & 0xFFu));
    }
}

}  // namespace

std::vector<std::byte> encodeResourceFork(std::span<const std::byte> content) {
    if (content.size() > DecmpfsResourceFork::maxFileSize) {
        throw codec::ResourceForkError::dataExceedsMaximum(content.size(), DecmpfsResourceFork::maxFileSize);
    }
    constexpr std::size_t chunkSize = DecmpfsResourceFork::chunkSize;
    constexpr std::size_t slotSize = codec::LZFSE::maxEncodedSize(chunkSize);
    // Rounds up: with 64 KiB chunks, 150000 bytes give 3, the last holding 18928. Empty content
    // gives 0, and the fork is then a single offset of 4.
    const std::size_t count = (content.size() + chunkSize - 1) / chunkSize;
    // Each chunk is encoded into its own slot of one kept buffer, and the
    // fork is put together from the slots in one allocation.
    thread_local ReusableBuffer slots;
    // Workers must use this span, not `slots`: the name of a thread_local inside the lambda would
    // mean the worker thread's own buffer.
    const std::span<std::byte> encoded = slots.take(count * slotSize);
    std::vector<std::size_t> sizes(count);
    ChunkWorkers::forEach(count, [&](std::size_t i) {
        const std::size_t offset = i * chunkSize;
        sizes[i] = codec::LZFSE::encodeInto(content.subspan(offset, std::min(chunkSize, content.size() - offset)),
                                            encoded.subspan(i * slotSize, slotSize));
    });

    // One offset more than there are chunks, so that each chunk ends where the next offset points.
    // Sizes 100 and 50 give a 12-byte table holding 12, 112 and 162.
    const std::size_t tableBytes = 4 * (count + 1);
    std::size_t total = tableBytes;
    for (const std::size_t size : sizes) {
        total += size;
    }
    std::vector<std::byte> fork;
    fork.reserve(total);
    auto offset = static_cast<std::uint32_t>(tableBytes);
    appendLittleEndian32(fork, offset);
    for (const std::size_t size : sizes) {
        offset += static_cast<std::uint32_t>(size);
        appendLittleEndian32(fork, offset);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::span<const std::byte> chunk = encoded.subspan(i * slotSize, sizes[i]);
        fork.insert(fork.end(), chunk.begin(), chunk.end());
    }
    // Only after the copy above, as `encoded` points into this buffer.
    slots.dropLarge();
    return fork;
}

namespace {

void decodeChunks(const codec::DecmpfsChunkTable& table, std::span<const std::byte> fork,
                  std::span<std::byte> content) {
    // The sequential decoder stops at the first chunk, in order, whose bounds
    // or stream are bad; the same chunk's error is reported here, whichever
    // worker met a failure first.
    std::vector<codec::ChunkRange> ranges;
    ranges.reserve(table.chunkCount());
    std::exception_ptr badBounds;
    for (std::size_t i = 0; i < table.chunkCount() && !badBounds; ++i) {
        try {
            ranges.push_back(table.chunk(i));
        } catch (const codec::ResourceForkError&) {
            badBounds = std::current_exception();
        }
    }
    // Sized up front, so workers store failures without locking or moving each other's elements.
    std::vector<std::exception_ptr> failures(ranges.size());
    ChunkWorkers::forEach(ranges.size(), [&](std::size_t i) {
        const codec::ChunkRange& range = ranges[i];
        try {
            (void)codec::LZFSE::decode(fork.subspan(range.forkOffset, range.forkLength),
                                       content.subspan(range.contentOffset, range.contentLength));
        } catch (...) {
            failures[i] = std::current_exception();
        }
    });
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
    // Comes last because the chunks in `ranges` all precede the one with bad bounds, so a stream
    // failure among them is the earlier error.
    if (badBounds) {
        std::rethrow_exception(badBounds);
    }
}

}  // namespace

std::vector<std::byte> decodeResourceFork(std::span<const std::byte> fork, std::uint64_t expectedSize) {
    // The table first: a size no fork can have fails before any allocation.
    const codec::DecmpfsChunkTable table = codec::DecmpfsChunkTable::parse(fork, fork.size(), expectedSize);
    std::vector<std::byte> content(static_cast<std::size_t>(expectedSize));
    decodeChunks(table, fork, content);
    return content;
}

void decodeResourceFork(std::span<const std::byte> fork, std::span<std::byte> content) {
    // When a chunk fails, `content` may already hold the output of others.
    decodeChunks(codec::DecmpfsChunkTable::parse(fork, fork.size(), content.size()), fork, content);
}

}  // namespace tolvane::compression
