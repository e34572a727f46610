#pragma once
// CRC32C (Castagnoli), the checksum of the volume's own storage: records and
// the blocks of resource forks. Uses the processor's CRC32 instruction where
// it has one (SSE4.2), a table otherwise; both give the same values.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tolvane::volume {

// The checksum of `size` bytes at `data`, continuing from `crc` (the value
// returned for the bytes before them; 0 to start).
[[nodiscard]] std::uint32_t crc32c(const void* data, std::size_t size, std::uint32_t crc = 0);

// The checksum of each `blockSize` piece of `size` bytes at `data` (the
// last one may be shorter) into `out`, one per piece: several pieces at once
// where the processor allows.
void crc32cBlocks(const void* data, std::size_t size, std::size_t blockSize, std::uint32_t* out);

// The same without the processor's instruction (for tests).
[[nodiscard]] std::uint32_t crc32cPortable(const void* data, std::size_t size, std::uint32_t crc = 0);

inline std::uint32_t crc32c(std::string_view bytes, std::uint32_t crc = 0) {
    return crc32c(bytes.data(), bytes.size(), crc);
}

}  // namespace tolvane::volume
