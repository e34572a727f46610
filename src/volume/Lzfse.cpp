#include "volume/Lzfse.h"

#include "compression/codec/LZFSE.h"

namespace tolvane::volume {

bool lzfseDecode(std::span<const std::byte> in, std::span<std::byte> out) {
    if (out.empty())
        return true;
    // A stream with a longer content yields its first out.size() bytes, as
    // the format's decoders do.
    const codec::DecodeResult result = codec::LZFSE::decodeInto(in, out);
    return (result.status == codec::DecodeStatus::complete && result.produced == out.size()) ||
           result.status == codec::DecodeStatus::outputFull;
}

}  // namespace tolvane::volume
