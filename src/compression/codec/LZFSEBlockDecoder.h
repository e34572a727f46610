#pragma once

// Decoding of one LZFSE block ("bvx1" or "bvx2").

#include "compression/codec/DecodeOutput.h"

#include <cstddef>
#include <cstdint>

namespace tolvane::codec::detail {

// Decodes the block at the start of `block` (at least the 4 magic bytes are
// present; `size` counts every byte left in the stream). On `done`,
// `consumed` is the block's length in the stream.
[[nodiscard]] BlockStatus decodeLZFSEBlock(const std::uint8_t* block, std::size_t size, DecodeOutput& out,
                                           std::size_t& consumed) noexcept;

}  // namespace tolvane::codec::detail
