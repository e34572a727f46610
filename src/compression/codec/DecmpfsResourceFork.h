#pragma once

// The resource-fork form: "com.apple.ResourceFork" holds a table of n + 1
// little-endian 32-bit offsets followed by n LZFSE streams, one per 64 KiB
// chunk of content. Entry 0 is the table's own length, entry i + 1 the offset
// just past chunk i.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tolvane::codec {

// Where one chunk lies in the fork and in the content.
struct ChunkRange {
    std::uint64_t forkOffset;
    std::uint64_t forkLength;
    std::uint64_t contentOffset;
    std::uint64_t contentLength;  // 65536 for all chunks but the last

    friend bool operator==(const ChunkRange&, const ChunkRange&) = default;
};

// The checked offset table of a fork, for the code that reads chunks one at a
// time (the volume, the streaming engine): nothing else repeats the table
// arithmetic.
class DecmpfsChunkTable {
public:
    // Reads the table for a content of `expectedSize` bytes from the start of
    // `forkPrefix`, which holds at least the table (it may be the whole fork);
    // `forkSize` is the whole fork's length. Throws ResourceForkError:
    // dataExceedsMaximum for a size beyond maxFileSize, truncated when the
    // fork is shorter than its table, invalidHeader when entry 0 is wrong.
    [[nodiscard]] static DecmpfsChunkTable parse(std::span<const std::byte> forkPrefix, std::uint64_t forkSize,
                                                 std::uint64_t expectedSize);

    // The table's length in bytes for a content of `contentSize` bytes
    // (contentSize <= maxFileSize).
    [[nodiscard]] static std::uint64_t tableSize(std::uint64_t contentSize) noexcept;

    [[nodiscard]] std::size_t chunkCount() const noexcept { return m_offsets.size() - 1; }
    [[nodiscard]] std::uint64_t contentSize() const noexcept { return m_contentSize; }

    // Chunk `index` (< chunkCount()). Throws ResourceForkError::truncated when
    // its end lies beyond the fork or before its start.
    [[nodiscard]] ChunkRange chunk(std::size_t index) const;

private:
    DecmpfsChunkTable(std::vector<std::uint32_t> offsets, std::uint64_t forkSize, std::uint64_t contentSize)
        : m_offsets(std::move(offsets)), m_forkSize(forkSize), m_contentSize(contentSize) {}

    std::vector<std::uint32_t> m_offsets;
    std::uint64_t m_forkSize;
    std::uint64_t m_contentSize;
};

struct DecmpfsResourceFork {
    DecmpfsResourceFork() = delete;

    static constexpr std::size_t chunkSize = 65536;
    static constexpr std::uint64_t maxFileSize = 2147483647;

    // The fork of `content`. Throws ResourceForkError::dataExceedsMaximum
    // beyond maxFileSize, or LZFSEError.
    [[nodiscard]] static std::vector<std::byte> encodeLZFSE(std::span<const std::byte> content);

    // The checked offset table, for reading chunks one at a time (see
    // DecmpfsChunkTable::parse).
    [[nodiscard]] static DecmpfsChunkTable chunkTable(std::span<const std::byte> forkPrefix, std::uint64_t forkSize,
                                                      std::uint64_t expectedSize) {
        return DecmpfsChunkTable::parse(forkPrefix, forkSize, expectedSize);
    }

    // The content of `fork`, whose header gave `expectedSize`. Throws
    // ResourceForkError or LZFSEError. Does not require the chunks to be
    // contiguous nor the last offset to equal the fork's length.
    [[nodiscard]] static std::vector<std::byte> decodeLZFSE(std::span<const std::byte> fork,
                                                            std::uint64_t expectedSize);
};

}  // namespace tolvane::codec
