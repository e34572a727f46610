/*
 * Picks a string literal by failure kind, so what() allocates nothing.
 */
#include "compression/codec/LZFSEError.h"

namespace tolvane::codec {

const char* LZFSEError::what() const noexcept {
    return m_kind == Kind::decodeFailed ? "LZFSE decode failed" : "LZFSE encode failed";
}

}  // namespace tolvane::codec
