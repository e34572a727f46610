#include "compression/codec/DecmpfsInline.h"

#include "compression/codec/DecmpfsErrors.h"
#include "compression/codec/DecmpfsHeader.h"
#include "compression/codec/LZFSE.h"

#include <cstring>

namespace tolvane::codec {
namespace {

constexpr std::byte kUncompressedV2Marker{0xFF};

std::vector<std::byte> attribute(CompressionType type, std::span<const std::byte> content,
                                 std::span<const std::byte> prefix, std::span<const std::byte> payload) {
    const std::size_t total = DecmpfsHeader::size + prefix.size() + payload.size();
    if (total > DecmpfsInline::maxXattrSize)
        throw DecmpfsInlineError::payloadTooLarge(total, DecmpfsInline::maxXattrSize);
    const auto header = DecmpfsHeader{type, content.size()}.encoded();
    std::vector<std::byte> out(total);
    std::byte* p = out.data();
    std::memcpy(p, header.data(), header.size());
    p += header.size();
    if (!prefix.empty())
        std::memcpy(p, prefix.data(), prefix.size());
    p += prefix.size();
    if (!payload.empty())
        std::memcpy(p, payload.data(), payload.size());
    return out;
}

std::vector<std::byte> firstBytes(std::span<const std::byte> payload, std::uint64_t size) {
    if (payload.size() < size)
        throw DecmpfsInlineError::truncatedPayload(size, payload.size());
    return {payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(size)};
}

}  // namespace

std::vector<std::byte> DecmpfsInline::encodeLZFSE(std::span<const std::byte> content) {
    const std::vector<std::byte> stream = LZFSE::encode(content);
    return attribute(CompressionType::lzfseAttr, content, {}, stream);
}

std::vector<std::byte> DecmpfsInline::encodeUncompressedV2(std::span<const std::byte> content) {
    return attribute(CompressionType::uncompressedAttrV2, content, std::span(&kUncompressedV2Marker, 1), content);
}

std::vector<std::byte> DecmpfsInline::decode(std::span<const std::byte> attribute) {
    const DecmpfsHeader header = DecmpfsHeader::decoded(attribute);
    const auto payload = attribute.subspan(DecmpfsHeader::size);
    switch (header.compressionType) {
    case CompressionType::lzfseAttr: return LZFSE::decode(payload, header.uncompressedSize);
    case CompressionType::uncompressedAttrV2:
        if (payload.empty() || payload.front() != kUncompressedV2Marker)
            throw DecmpfsInlineError::missingUncompressedV2Prefix();
        return firstBytes(payload.subspan(1), header.uncompressedSize);
    case CompressionType::uncompressedAttr: return firstBytes(payload, header.uncompressedSize);
    default: throw DecmpfsInlineError::unsupportedCompressionType(header.compressionType);
    }
}

}  // namespace tolvane::codec
