#pragma once

// The block loop of an LZFSE stream.

#include "compression/codec/LZFSE.h"

#include <cstddef>
#include <cstdint>

namespace tolvane::codec::detail {

[[nodiscard]] DecodeResult decodeStream(const std::uint8_t* stream, std::size_t size, std::uint8_t* out,
                                        std::size_t capacity) noexcept;

// An upper bound of the content any stream of `streamSize` bytes can hold,
// so a hostile expected size never becomes a huge allocation. An LZFSE block
// that produces anything spends at least 136 bytes on its header, tables and
// LMD prefix; for free it gets at most 40,000 literals and 10,000 matches of
// up to 15 bytes (190,000 bytes), and longer matches cost extra bits, 2359
// bytes per 11 bits at best: under 1,400 + 1,720 bytes per stream byte. An
// LZVN block gives at most 271 bytes per 2 payload bytes, a raw block 1.
[[nodiscard]] constexpr std::size_t maxDecodedSize(std::size_t streamSize) noexcept {
    constexpr std::size_t kMaxExpansion = 4096;
    return streamSize > (~std::size_t{0}) / kMaxExpansion ? ~std::size_t{0} : streamSize * kMaxExpansion;
}

}  // namespace tolvane::codec::detail
