#include "volume/Lzfse.h"

#include "compression/codec/LZFSE.h"

namespace tolvane::volume {

bool lzfseDecode(std::span<const std::byte> in, std::span<std::byte> out) {
    if (out.empty() && in.empty())
        return true;
    // A stream that holds more than the buffer is as wrong as one that holds
    // less: its content is not what its header declares, and serving the
    // first bytes would hide the damage.
    const codec::DecodeResult result = codec::LZFSE::decodeInto(in, out);
    return result.status == codec::DecodeStatus::complete && result.produced == out.size();
}

}  // namespace tolvane::volume
