#include "volume/Lzfse.h"

#if defined(TOLVANE_HAVE_CODEC)
#include "compression/codec/LZFSE.h"
#endif

namespace tolvane::volume {

bool lzfseDecode(std::span<const std::byte> in, std::span<std::byte> out) {
    if (out.empty()) return true;
#if defined(TOLVANE_HAVE_CODEC)
    try {
        const auto decoded = codec::LZFSE::decode(in, out.size());
        if (decoded.size() != out.size()) return false;
        std::copy(decoded.begin(), decoded.end(), out.begin());
        return true;
    } catch (...) {
        return false;
    }
#else
    (void)in;
    return false;
#endif
}

}  // namespace tolvane::volume
