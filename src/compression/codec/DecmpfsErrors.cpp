#include "compression/codec/DecmpfsErrors.h"

namespace tolvane::codec {

const char* DecmpfsHeaderError::what() const noexcept {
    switch (m_kind) {
    case Kind::insufficientBytes: return "decmpfs header: insufficient bytes";
    case Kind::invalidMagic: return "decmpfs header: invalid magic";
    case Kind::unknownCompressionType: return "decmpfs header: unknown compression type";
    }
    return "decmpfs header error";
}

const char* DecmpfsInlineError::what() const noexcept {
    switch (m_kind) {
    case Kind::payloadTooLarge: return "decmpfs inline: payload too large";
    case Kind::unsupportedCompressionType: return "decmpfs inline: unsupported compression type";
    case Kind::truncatedPayload: return "decmpfs inline: truncated payload";
    case Kind::missingUncompressedV2Prefix: return "decmpfs inline: missing uncompressed prefix";
    }
    return "decmpfs inline error";
}

const char* ResourceForkError::what() const noexcept {
    switch (m_kind) {
    case Kind::dataExceedsMaximum: return "resource fork: data exceeds maximum";
    case Kind::invalidHeader: return "resource fork: invalid header";
    case Kind::sizeMismatch: return "resource fork: size mismatch";
    case Kind::truncated: return "resource fork: truncated";
    }
    return "resource fork error";
}

}  // namespace tolvane::codec
