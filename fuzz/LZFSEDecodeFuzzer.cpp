// Fuzz target for the LZFSE codec and the decmpfs forms. The first 3 bytes
// choose the output capacity (up to 256 KiB), the rest is the stream. The
// stream is decoded into a buffer of exactly that capacity, and read as a
// resource fork of a content of that size and as an inline attribute; the
// fuzzer's own input, when small, also makes a round trip through the encoder.
//
// Built with clang's libFuzzer by scripts/fuzz.sh, and with g++ plus a replay
// driver (FuzzReplayMain.cpp) so every CI build replays fuzz/corpus/.

#include "compression/codec/Decmpfs.h"
#include "compression/codec/LZFSE.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using tolvane::codec::DecodeStatus;
using tolvane::codec::LZFSE;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3)
        return 0;
    const std::size_t capacity =
        (std::size_t{data[0]} | std::size_t{data[1]} << 8 | std::size_t{data[2]} << 16) & 0x3FFFF;
    const std::span<const std::byte> stream(reinterpret_cast<const std::byte*>(data + 3), size - 3);

    std::vector<std::byte> out(capacity);
    const auto result = LZFSE::decodeInto(stream, out);
    const bool consistent = (result.status == DecodeStatus::invalid && result.produced == 0) ||
                            (result.status == DecodeStatus::outputFull && result.produced == capacity) ||
                            (result.status == DecodeStatus::complete && result.produced <= capacity);
    if (!consistent)
        std::abort();

    // Typed errors are the expected outcome; anything else escapes and fails.
    try {
        (void)tolvane::codec::DecmpfsResourceFork::decodeLZFSE(stream, capacity);
    } catch (const tolvane::codec::ResourceForkError&) {
    } catch (const tolvane::codec::LZFSEError&) {
    }
    // A header may claim any size; a small attribute keeps the decoder's
    // allocation (bounded by what the payload could hold) quick to fuzz.
    if (stream.size() <= 512) {
        try {
            (void)tolvane::codec::DecmpfsInline::decode(stream);
        } catch (const tolvane::codec::DecmpfsHeaderError&) {
        } catch (const tolvane::codec::DecmpfsInlineError&) {
        } catch (const tolvane::codec::LZFSEError&) {
        }
    }

    // The decoders face hostile input, so most of the time goes to them.
    if (stream.size() <= 4096) {
        const auto encoded = LZFSE::encode(stream);
        if (encoded.size() > LZFSE::maxEncodedSize(stream.size()))
            std::abort();
        std::vector<std::byte> decoded(stream.size());
        if (!stream.empty()) {
            const auto back = LZFSE::decodeInto(encoded, decoded);
            if (back.produced != stream.size() || std::memcmp(decoded.data(), stream.data(), stream.size()) != 0)
                std::abort();
        }
    }
    return 0;
}
