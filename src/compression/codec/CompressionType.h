#pragma once

// The decmpfs compression types: how a compressed file's content is stored.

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

[[nodiscard]] constexpr std::uint32_t rawValue(CompressionType type) noexcept {
    return static_cast<std::uint32_t>(type);
}

// The type whose raw value is `raw`, or nothing (0, 2, 15 and above, and the
// dataless marker 0x80000001 are not types).
[[nodiscard]] constexpr std::optional<CompressionType> compressionTypeFromRaw(std::uint32_t raw) noexcept {
    for (const auto type : allCompressionTypes)
        if (rawValue(type) == raw)
            return type;
    return std::nullopt;
}

// The algorithm's family name, shared by its attribute and resource-fork forms.
[[nodiscard]] std::string_view displayName(CompressionType type) noexcept;

}  // namespace tolvane::codec
