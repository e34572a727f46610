#pragma once

// One-call LZFSE compression of a byte buffer. The compressed form is a bare
// LZFSE stream ("bvx-", "bvxn", "bvx1", "bvx2" blocks ended by "bvx$")
// without any length prefix: the content length always travels beside it.
//
// Thread-safety: every function may run on any number of threads at once.
// Each thread keeps its own work tables, each allocated on its first use and
// reused: about 330 KiB for inputs of 16-64 KiB, 530 KiB once one of them
// held incompressible content (held in a 2 MiB block that is asked for as
// one huge page, so all 2 MiB are resident where the system grants it), up
// to 1.6 MiB once it has encoded inputs of every size (plus
// buffers the size of its largest input), 50 KiB once it has decoded.

#include "compression/codec/LZFSEError.h"

#include <cstddef>
#include <span>
#include <vector>

namespace tolvane::codec {

enum class DecodeStatus {
    complete,    // the stream ended; `produced` bytes were written
    outputFull,  // the buffer filled before the stream ended; it holds the content's start
    invalid,     // not a valid stream (the buffer's content is unspecified)
};

struct DecodeResult {
    DecodeStatus status;
    std::size_t produced;  // bytes written: out.size() when outputFull, 0 when invalid
};

struct LZFSE {
    LZFSE() = delete;

    // The largest stream encode() returns for `inputSize` bytes.
    [[nodiscard]] static constexpr std::size_t maxEncodedSize(std::size_t inputSize) noexcept { return inputSize + 64; }

    // Compresses `input`; an empty input gives an empty output. Never larger
    // than maxEncodedSize(). Throws LZFSEError::encodeFailed only for inputs
    // too large to fit that bound (several GiB).
    [[nodiscard]] static std::vector<std::byte> encode(std::span<const std::byte> input);

    // The same stream written to `out`, which must hold at least
    // maxEncodedSize(input.size()) bytes (throws std::length_error
    // otherwise); returns its size. A caller that reuses `out` for every
    // chunk allocates nothing per chunk.
    static std::size_t encodeInto(std::span<const std::byte> input, std::span<std::byte> out);

    // Decodes a stream whose content is `expectedSize` bytes. A stream with a
    // longer content yields its first expectedSize bytes; a shorter one
    // throws decodeFailed(expectedSize, its length), an invalid one
    // decodeFailed(expectedSize, 0). expectedSize 0 returns nothing without
    // looking at the stream. Allocates at most expectedSize bytes, and never
    // more than a stream of this length could fill.
    [[nodiscard]] static std::vector<std::byte> decode(std::span<const std::byte> stream, std::size_t expectedSize);

    // The same with the content written to `out`, whose size is the expected
    // size; allocates nothing. Returns out.size().
    static std::size_t decode(std::span<const std::byte> stream, std::span<std::byte> out);

    // The non-throwing core: decodes until the stream ends (complete, with
    // `produced` the content's length when it is shorter than `out`) or `out`
    // is full (outputFull: `out` holds the content's first out.size() bytes).
    [[nodiscard]] static DecodeResult decodeInto(std::span<const std::byte> stream, std::span<std::byte> out) noexcept;
};

}  // namespace tolvane::codec
