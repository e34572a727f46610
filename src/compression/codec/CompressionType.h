#pragma once
// The decmpfs compression types (there is no type 2).

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane::codec {

enum class CompressionType : std::uint32_t {
    uncompressedAttr = 1,
    zlibAttr = 3,
    zlibRsrc = 4,
    datalessSparse = 5,
    uncompressedRsrc = 6,
    lzvnAttr = 7,
    lzvnRsrc = 8,
    uncompressedAttrV2 = 9,
    uncompressedRsrcV2 = 10,
    lzfseAttr = 11,
    lzfseRsrc = 12,
    lzbitmapAttr = 13,
    lzbitmapRsrc = 14,
};

inline constexpr std::array<CompressionType, 13> allCompressionTypes{
    CompressionType::uncompressedAttr, CompressionType::zlibAttr,           CompressionType::zlibRsrc,
    CompressionType::datalessSparse,   CompressionType::uncompressedRsrc,   CompressionType::lzvnAttr,
    CompressionType::lzvnRsrc,         CompressionType::uncompressedAttrV2, CompressionType::uncompressedRsrcV2,
    CompressionType::lzfseAttr,        CompressionType::lzfseRsrc,          CompressionType::lzbitmapAttr,
    CompressionType::lzbitmapRsrc,
};

[[nodiscard]] constexpr std::uint32_t rawValue(CompressionType type) { return static_cast<std::uint32_t>(type); }

// The case with this raw value, or nothing (0, 2, 15 and above, 0x80000001).
[[nodiscard]] constexpr std::optional<CompressionType> compressionTypeFromRaw(std::uint32_t raw) {
    for (const CompressionType type : allCompressionTypes) {
        if (rawValue(type) == raw) {
            return type;
        }
    }
    return std::nullopt;
}

// The family name; both cases of one algorithm share it.
[[nodiscard]] constexpr std::string_view displayName(CompressionType type) {
    switch (type) {
    case CompressionType::zlibAttr:
    case CompressionType::zlibRsrc: return "ZLIB";
    case CompressionType::datalessSparse: return "Sparse";
    case CompressionType::lzvnAttr:
    case CompressionType::lzvnRsrc: return "LZVN";
    case CompressionType::lzfseAttr:
    case CompressionType::lzfseRsrc: return "LZFSE";
    case CompressionType::lzbitmapAttr:
    case CompressionType::lzbitmapRsrc: return "LZBitmap";
    case CompressionType::uncompressedAttr:
    case CompressionType::uncompressedRsrc:
    case CompressionType::uncompressedAttrV2:
    case CompressionType::uncompressedRsrcV2: return "Uncompressed";
    }
    return "Uncompressed";
}

}  // namespace tolvane::codec
