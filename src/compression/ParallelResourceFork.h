#pragma once
// The resource-fork form of the codec (DecmpfsResourceFork) with its 64 KiB
// chunks encoded or decoded on the ChunkWorkers: the same bytes and the same
// errors as DecmpfsResourceFork::encodeLZFSE and ::decodeLZFSE, in a
// fraction of the time for files of many chunks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tolvane::compression {

// Throws codec::ResourceForkError::dataExceedsMaximum or codec::LZFSEError.
[[nodiscard]] std::vector<std::byte> encodeResourceFork(std::span<const std::byte> content);

// Throws codec::ResourceForkError or codec::LZFSEError.
[[nodiscard]] std::vector<std::byte> decodeResourceFork(std::span<const std::byte> fork, std::uint64_t expectedSize);
// The same into `content`, whose size is the expected size.
void decodeResourceFork(std::span<const std::byte> fork, std::span<std::byte> content);

}  // namespace tolvane::compression
