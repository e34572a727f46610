#pragma once

// The LZFSE ("bvx2") encoder.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tolvane::codec::detail {

// Writes an LZFSE stream of `input` (bvx2 blocks and the end marker) to the
// start of `buffer`, which grows when needed and is never shrunk, and
// returns its length. Returns 0 as soon as the stream grows past `limit`
// bytes: a smaller form is already known.
[[nodiscard]] std::size_t encodeLZFSEStream(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& buffer,
                                            std::size_t limit);

}  // namespace tolvane::codec::detail
