#include "compression/codec/CompressionType.h"

namespace tolvane::codec {

std::string_view displayName(CompressionType type) noexcept {
    switch (type) {
    case CompressionType::uncompressedAttr:
    case CompressionType::uncompressedRsrc:
    case CompressionType::uncompressedAttrV2:
    case CompressionType::uncompressedRsrcV2: return "Uncompressed";
    case CompressionType::zlibAttr:
    case CompressionType::zlibRsrc: return "ZLIB";
    case CompressionType::datalessSparse: return "Sparse";
    case CompressionType::lzvnAttr:
    case CompressionType::lzvnRsrc: return "LZVN";
    case CompressionType::lzfseAttr:
    case CompressionType::lzfseRsrc: return "LZFSE";
    case CompressionType::lzbitmapAttr:
    case CompressionType::lzbitmapRsrc: return "LZBitmap";
    }
    return "Unknown";
}

}  // namespace tolvane::codec
