#include "compression/codec/DecmpfsResourceFork.h"

#include "compression/codec/ByteIO.h"
#include "compression/codec/DecmpfsErrors.h"
#include "compression/codec/LZFSE.h"

#include <cassert>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tolvane::codec {
namespace {

std::uint64_t chunkCountFor(std::uint64_t contentSize) noexcept {
    return (contentSize + DecmpfsResourceFork::chunkSize - 1) / DecmpfsResourceFork::chunkSize;
}

}  // namespace

std::uint64_t DecmpfsChunkTable::tableSize(std::uint64_t contentSize) noexcept {
    return 4 * (chunkCountFor(contentSize) + 1);
}

DecmpfsChunkTable DecmpfsChunkTable::parse(std::span<const std::byte> forkPrefix, std::uint64_t forkSize,
                                           std::uint64_t expectedSize) {
    // Larger sizes are never written here; refusing them keeps every offset
    // and table length far inside 32 bits.
    if (expectedSize > DecmpfsResourceFork::maxFileSize)
        throw ResourceForkError::dataExceedsMaximum(expectedSize, DecmpfsResourceFork::maxFileSize);
    const std::uint64_t length = tableSize(expectedSize);
    if (forkSize < length || forkPrefix.size() < length)
        throw ResourceForkError::truncated();

    const std::uint8_t* p = detail::bytes(forkPrefix.data());
    std::vector<std::uint32_t> offsets(length / 4);
    for (std::size_t i = 0; i < offsets.size(); ++i)
        offsets[i] = detail::load32(p + 4 * i);
    if (offsets[0] != length)
        throw ResourceForkError::invalidHeader("first offset " + std::to_string(offsets[0]) +
                                               " != " + std::to_string(length));
    return DecmpfsChunkTable(std::move(offsets), forkSize, expectedSize);
}

ChunkRange DecmpfsChunkTable::chunk(std::size_t index) const {
    if (index >= chunkCount())
        throw std::out_of_range("chunk index beyond the table");
    const std::uint64_t start = m_offsets[index];
    const std::uint64_t end = m_offsets[index + 1];
    if (end > m_forkSize || end < start)
        throw ResourceForkError::truncated();
    const std::uint64_t contentOffset = std::uint64_t{index} * DecmpfsResourceFork::chunkSize;
    const std::uint64_t contentLength =
        std::min<std::uint64_t>(DecmpfsResourceFork::chunkSize, m_contentSize - contentOffset);
    return {start, end - start, contentOffset, contentLength};
}

std::vector<std::byte> DecmpfsResourceFork::encodeLZFSE(std::span<const std::byte> content) {
    if (content.size() > maxFileSize)
        throw ResourceForkError::dataExceedsMaximum(content.size(), maxFileSize);
    const std::size_t count = chunkCountFor(content.size());
    std::vector<std::vector<std::byte>> chunks;
    chunks.reserve(count);
    const std::size_t tableLength = 4 * (count + 1);
    std::size_t total = tableLength;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t offset = i * chunkSize;
        chunks.push_back(LZFSE::encode(content.subspan(offset, std::min(chunkSize, content.size() - offset))));
        total += chunks.back().size();
    }
    // At most 2^31 content bytes, each chunk within 64 bytes of its content.
    assert(total <= 0xFFFFFFFFu);

    std::vector<std::byte> fork(total);
    std::uint8_t* out = detail::bytes(fork.data());
    std::uint32_t running = static_cast<std::uint32_t>(tableLength);
    detail::store32(out, running);
    std::uint8_t* data = out + tableLength;
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(data, chunks[i].data(), chunks[i].size());
        data += chunks[i].size();
        running += static_cast<std::uint32_t>(chunks[i].size());
        detail::store32(out + 4 * (i + 1), running);
    }
    return fork;
}

std::vector<std::byte> DecmpfsResourceFork::decodeLZFSE(std::span<const std::byte> fork, std::uint64_t expectedSize) {
    const DecmpfsChunkTable table = chunkTable(fork, fork.size(), expectedSize);
    std::vector<std::byte> content(expectedSize);
    for (std::size_t i = 0; i < table.chunkCount(); ++i) {
        const ChunkRange range = table.chunk(i);
        // Each chunk decodes to exactly its length or throws, so the
        // content always comes out at expectedSize.
        (void)LZFSE::decode(fork.subspan(range.forkOffset, range.forkLength),
                            std::span(content).subspan(range.contentOffset, range.contentLength));
    }
    return content;
}

}  // namespace tolvane::codec
