#include "compression/codec/LZFSE.h"

#include "compression/codec/ByteIO.h"
#include "compression/codec/Format.h"
#include "compression/codec/LZFSEEncoder.h"
#include "compression/codec/LZVNEncoder.h"
#include "compression/codec/StreamDecoder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace tolvane::codec {
namespace {

using detail::bytes;

// Small inputs go to LZVN, which has no entropy tables to pay for. From
// kMinLZFSESize on the LZFSE form often wins, so both are tried below
// kMaxLZVNSize; larger inputs go to LZFSE alone. Whatever is chosen, a stored
// ("bvx-") stream is used when it is smaller.
constexpr std::size_t kMinLZVNSize = 8;
constexpr std::size_t kMaxLZVNSize = 4096;
constexpr std::size_t kMinLZFSESize = 1024;
// Stored blocks stay well below their 32-bit size field.
constexpr std::size_t kMaxRawBlock = std::size_t{1} << 31;

std::size_t rawStreamSize(std::size_t inputSize) {
    const std::size_t blocks = inputSize / kMaxRawBlock + (inputSize % kMaxRawBlock != 0 ? 1 : 0);
    return inputSize + blocks * detail::kRawHeaderSize + detail::kEndMarkerSize;
}

// Appends a 32-bit little-endian word.
void append32(std::vector<std::byte>& out, std::uint32_t value) {
    std::uint8_t word[4];
    detail::store32(word, value);
    const auto* first = reinterpret_cast<const std::byte*>(word);
    out.insert(out.end(), first, first + 4);
}

// The stored form as a new vector, its bytes copied once.
std::vector<std::byte> rawStream(std::span<const std::uint8_t> input) {
    std::vector<std::byte> out;
    out.reserve(rawStreamSize(input.size()));
    const auto* in = reinterpret_cast<const std::byte*>(input.data());
    for (std::size_t pos = 0; pos < input.size();) {
        const std::size_t n = std::min(input.size() - pos, kMaxRawBlock);
        append32(out, detail::kMagicRaw);
        append32(out, static_cast<std::uint32_t>(n));
        out.insert(out.end(), in + pos, in + pos + n);
        pos += n;
    }
    append32(out, detail::kMagicEnd);
    return out;
}

// The stored form written to `out`; returns its size.
std::size_t writeRawStream(std::span<const std::uint8_t> input, std::uint8_t* out) {
    std::uint8_t* p = out;
    for (std::size_t pos = 0; pos < input.size();) {
        const std::size_t n = std::min(input.size() - pos, kMaxRawBlock);
        detail::store32(p, detail::kMagicRaw);
        detail::store32(p + 4, static_cast<std::uint32_t>(n));
        std::memcpy(p + detail::kRawHeaderSize, input.data() + pos, n);
        p += detail::kRawHeaderSize + n;
        pos += n;
    }
    detail::store32(p, detail::kMagicEnd);
    return static_cast<std::size_t>(p - out) + detail::kEndMarkerSize;
}

struct EncodeBuffers {
    std::vector<std::uint8_t> lzvn;
    std::vector<std::uint8_t> lzfse;
};

EncodeBuffers& encodeBuffers() {
    thread_local EncodeBuffers buffers;
    return buffers;
}

// The smallest of the forms tried for `in`: its bytes in one of this
// thread's buffers, or null for the stored form.
struct Chosen {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

Chosen chooseForm(std::span<const std::uint8_t> in) {
    const std::size_t rawSize = rawStreamSize(in.size());
    if (rawSize > LZFSE::maxEncodedSize(in.size()))
        throw LZFSEError::encodeFailed();

    EncodeBuffers& buffers = encodeBuffers();
    Chosen best{nullptr, rawSize};
    if (in.size() >= kMinLZVNSize && in.size() < kMaxLZVNSize) {
        detail::encodeLZVNStream(in, buffers.lzvn);
        if (buffers.lzvn.size() < best.size)
            best = {buffers.lzvn.data(), buffers.lzvn.size()};
    }
    // Abandoned as soon as it grows past the best so far.
    if (in.size() >= kMinLZFSESize) {
        const std::size_t size = detail::encodeLZFSEStream(in, buffers.lzfse, best.size);
        if (size != 0 && size < best.size)
            best = {buffers.lzfse.data(), size};
    }
    return best;
}

}  // namespace

std::vector<std::byte> LZFSE::encode(std::span<const std::byte> input) {
    if (input.empty())
        return {};
    const std::span<const std::uint8_t> in(bytes(input.data()), input.size());
    const Chosen chosen = chooseForm(in);
    if (chosen.data == nullptr)
        return rawStream(in);
    // Copied once: a sized vector would be cleared first.
    const auto* first = reinterpret_cast<const std::byte*>(chosen.data);
    return std::vector<std::byte>(first, first + chosen.size);
}

std::size_t LZFSE::encodeInto(std::span<const std::byte> input, std::span<std::byte> out) {
    if (out.size() < maxEncodedSize(input.size()))
        throw std::length_error("LZFSE::encodeInto: output smaller than maxEncodedSize");
    if (input.empty())
        return 0;
    const std::span<const std::uint8_t> in(bytes(input.data()), input.size());
    const Chosen chosen = chooseForm(in);
    if (chosen.data == nullptr)
        return writeRawStream(in, detail::bytes(out.data()));
    std::memcpy(out.data(), chosen.data, chosen.size);
    return chosen.size;
}

DecodeResult LZFSE::decodeInto(std::span<const std::byte> stream, std::span<std::byte> out) noexcept {
    return detail::decodeStream(bytes(stream.data()), stream.size(), detail::bytes(out.data()), out.size());
}

std::size_t LZFSE::decode(std::span<const std::byte> stream, std::span<std::byte> out) {
    if (out.empty())
        return 0;
    const DecodeResult result = decodeInto(stream, out);
    if (result.status == DecodeStatus::invalid || result.produced != out.size())
        throw LZFSEError::decodeFailed(out.size(), result.produced);
    return out.size();
}

std::vector<std::byte> LZFSE::decode(std::span<const std::byte> stream, std::size_t expectedSize) {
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

}  // namespace tolvane::codec
