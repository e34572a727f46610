#pragma once

// Decoding of the instruction stream of one LZVN block ("bvxn").

#include "compression/codec/DecodeOutput.h"

#include <cstddef>
#include <cstdint>

namespace tolvane::codec::detail {

// Runs `payload` and appends exactly `rawSize` bytes to `out`. The block is
// valid only if its end instruction closes the payload exactly and the
// output is exactly rawSize bytes.
[[nodiscard]] BlockStatus decodeLZVN(const std::uint8_t* payload, std::size_t payloadSize, std::size_t rawSize,
                                     DecodeOutput& out) noexcept;

}  // namespace tolvane::codec::detail
