#pragma once

// The inline form: a "com.apple.decmpfs" attribute that holds the header and
// the whole (small) content.

#include <cstddef>
#include <span>
#include <vector>

namespace tolvane::codec {

struct DecmpfsInline {
    DecmpfsInline() = delete;

    // The largest attribute the inline form may take, header included.
    static constexpr std::size_t maxXattrSize = 3802;

    // The attribute of type lzfseAttr. Throws DecmpfsInlineError::payloadTooLarge
    // when it would exceed maxXattrSize, or LZFSEError.
    [[nodiscard]] static std::vector<std::byte> encodeLZFSE(std::span<const std::byte> content);

    // The attribute of type uncompressedAttrV2 (a 0xFF marker, then the
    // content). Throws payloadTooLarge beyond 3785 content bytes.
    [[nodiscard]] static std::vector<std::byte> encodeUncompressedV2(std::span<const std::byte> content);

    // The content of an inline attribute of type lzfseAttr, uncompressedAttrV2
    // or uncompressedAttr. Throws DecmpfsHeaderError, DecmpfsInlineError or
    // LZFSEError.
    [[nodiscard]] static std::vector<std::byte> decode(std::span<const std::byte> attribute);
};

}  // namespace tolvane::codec
