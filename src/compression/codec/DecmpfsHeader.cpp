#include "compression/codec/DecmpfsHeader.h"

#include "compression/codec/ByteIO.h"
#include "compression/codec/DecmpfsErrors.h"

namespace tolvane::codec {

std::array<std::byte, DecmpfsHeader::size> DecmpfsHeader::encoded() const noexcept {
    std::array<std::byte, size> out;
    std::uint8_t* p = detail::bytes(out.data());
    detail::store32(p, magic);
    detail::store32(p + 4, rawValue(compressionType));
    detail::store64(p + 8, uncompressedSize);
    return out;
}

DecmpfsHeader DecmpfsHeader::decoded(std::span<const std::byte> bytes) {
    if (bytes.size() < size)
        throw DecmpfsHeaderError::insufficientBytes(size, bytes.size());
    const std::uint8_t* p = detail::bytes(bytes.data());
    const std::uint32_t foundMagic = detail::load32(p);
    const std::uint32_t type = detail::load32(p + 4);
    const std::uint64_t length = detail::load64(p + 8);
    if (foundMagic != magic)
        throw DecmpfsHeaderError::invalidMagic(foundMagic);
    const auto compressionType = compressionTypeFromRaw(type);
    if (!compressionType)
        throw DecmpfsHeaderError::unknownCompressionType(type);
    return {*compressionType, length};
}

}  // namespace tolvane::codec
