#pragma once

// The block loop of an LZFSE stream.

#include "compression/codec/LZFSE.h"

#include <cstddef>
#include <cstdint>

namespace tolvane::codec::detail {

[[nodiscard]] DecodeResult decodeStream(const std::uint8_t* stream, std::size_t size, std::uint8_t* out,
                                        std::size_t capacity) noexcept;

// An upper bound of the content any stream of `streamSize` bytes can hold. A
// block of LZFSE triples yields at most 40,000 literals plus 10,000 matches,
// and a match longer than 15 bytes costs extra bits: 2359 bytes per 11 bits
// at best, under 1,800 bytes per stream byte; LZVN gives at most 271 bytes
// per 2 stream bytes and raw blocks 1.
[[nodiscard]] constexpr std::size_t maxDecodedSize(std::size_t streamSize) noexcept
{
    constexpr std::size_t kMaxExpansion = 4096;
    return streamSize > (~std::size_t{0}) / kMaxExpansion ? ~std::size_t{0} : streamSize * kMaxExpansion;
}

} // namespace tolvane::codec::detail
