#pragma once

// The 16-byte header every "com.apple.decmpfs" attribute starts with:
// magic "fpmc", the compression type and the content length, little-endian.

#include "compression/codec/CompressionType.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tolvane::codec {

struct DecmpfsHeader {
    static constexpr std::uint32_t magic = 0x636d7066;
    static constexpr std::size_t size = 16;

    CompressionType compressionType;
    std::uint64_t uncompressedSize;

    [[nodiscard]] std::array<std::byte, size> encoded() const noexcept;

    // Reads the first 16 bytes of `bytes` (any further bytes are ignored).
    // Throws DecmpfsHeaderError.
    [[nodiscard]] static DecmpfsHeader decoded(std::span<const std::byte> bytes);

    friend bool operator==(const DecmpfsHeader&, const DecmpfsHeader&) = default;
};

}  // namespace tolvane::codec
