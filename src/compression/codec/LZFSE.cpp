#include "compression/codec/LZFSE.h"

#include "compression/codec/ByteIO.h"
#include "compression/codec/Format.h"
#include "compression/codec/LZFSEEncoder.h"
#include "compression/codec/LZVNEncoder.h"
#include "compression/codec/StreamDecoder.h"

#include <algorithm>
#include <cstring>

namespace tolvane::codec {
namespace {

using detail::bytes;

// LZVN suits small inputs only (its distances stop at 64 KiB and its
// instructions favour short runs); from this size on the LZFSE form wins on
// typical content, and between the two limits both are tried.
constexpr std::size_t kMinLZVNSize = 8;
constexpr std::size_t kMaxLZVNSize = 4096;
constexpr std::size_t kMinLZFSESize = 1024;
// Raw blocks stay well below the 32-bit size field.
constexpr std::size_t kMaxRawBlock = std::size_t{1} << 31;

void appendRawStream(std::span<const std::uint8_t> input, std::vector<std::uint8_t>& out)
{
    out.clear();
    std::size_t pos = 0;
    do {
        const std::size_t n = std::min(input.size() - pos, kMaxRawBlock);
        const std::size_t at = out.size();
        out.resize(at + detail::kRawHeaderSize + n);
        detail::store32(out.data() + at, detail::kMagicRaw);
        detail::store32(out.data() + at + 4, static_cast<std::uint32_t>(n));
        std::memcpy(out.data() + at + detail::kRawHeaderSize, input.data() + pos, n);
        pos += n;
    } while (pos < input.size());
    const std::size_t at = out.size();
    out.resize(at + detail::kEndMarkerSize);
    detail::store32(out.data() + at, detail::kMagicEnd);
}

struct EncodeBuffers {
    std::vector<std::uint8_t> lzvn;
    std::vector<std::uint8_t> lzfse;
    std::vector<std::uint8_t> raw;
};

EncodeBuffers& encodeBuffers()
{
    thread_local EncodeBuffers buffers;
    return buffers;
}

} // namespace

std::vector<std::byte> LZFSE::encode(std::span<const std::byte> input)
{
    if (input.empty())
        return {};
    const std::span<const std::uint8_t> in(bytes(input.data()), input.size());
    const std::size_t rawStreamSize = in.size() + detail::kRawHeaderSize + detail::kEndMarkerSize;

    EncodeBuffers& buffers = encodeBuffers();
    const std::vector<std::uint8_t>* best = nullptr;
    std::size_t bestSize = rawStreamSize;
    if (in.size() >= kMinLZVNSize && in.size() < kMaxLZVNSize) {
        detail::encodeLZVNStream(in, buffers.lzvn);
        if (buffers.lzvn.size() < bestSize) {
            best = &buffers.lzvn;
            bestSize = buffers.lzvn.size();
        }
    }
    if (in.size() >= kMinLZFSESize) {
        // Abandoned as soon as it grows past the best so far.
        if (detail::encodeLZFSEStream(in, buffers.lzfse, bestSize) && buffers.lzfse.size() < bestSize) {
            best = &buffers.lzfse;
            bestSize = buffers.lzfse.size();
        }
    }
    if (best == nullptr) {
        appendRawStream(in, buffers.raw);
        best = &buffers.raw;
    }
    if (best->size() > maxEncodedSize(in.size()))
        throw LZFSEError::encodeFailed();
    std::vector<std::byte> result(best->size());
    std::memcpy(result.data(), best->data(), best->size());
    return result;
}

DecodeResult LZFSE::decodeInto(std::span<const std::byte> stream, std::span<std::byte> out) noexcept
{
    return detail::decodeStream(bytes(stream.data()), stream.size(), detail::bytes(out.data()), out.size());
}

std::size_t LZFSE::decode(std::span<const std::byte> stream, std::span<std::byte> out)
{
    if (out.empty())
        return 0;
    const DecodeResult result = decodeInto(stream, out);
    if (result.status == DecodeStatus::invalid || result.produced != out.size())
        throw LZFSEError::decodeFailed(out.size(), result.produced);
    return out.size();
}

std::vector<std::byte> LZFSE::decode(std::span<const std::byte> stream, std::size_t expectedSize)
{
    if (expectedSize == 0)
        return {};
    // A hostile expected size must not turn into a huge allocation: no stream
    // of this length can produce more than the bound.
    const std::size_t bound = detail::maxDecodedSize(stream.size());
    std::vector<std::byte> out(std::min(expectedSize, bound));
    const DecodeResult result = decodeInto(stream, out);
    if (result.status == DecodeStatus::invalid || result.produced != expectedSize)
        throw LZFSEError::decodeFailed(expectedSize, result.produced);
    return out;
}

} // namespace tolvane::codec
