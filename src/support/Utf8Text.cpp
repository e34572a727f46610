/*
 * Scans bytes for well-formed UTF-8 and copies them out with U+FFFD in place of what does not
 * decode. Valid stretches are not copied as they are passed, but in one piece when a bad byte or
 * the end is reached.
 */
#include "support/Utf8Text.h"

#include <cstdint>

namespace tolvane::support {

namespace {

// Length of the valid UTF-8 sequence starting at `i`, or 0 when it is not
// one (overlong forms, surrogates and values past U+10FFFF are invalid).
std::size_t validSequenceLength(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
    const std::uint8_t lead = byte(i);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    // Only the second byte has a narrower range after some leads: E0 80 would be overlong, ED A0 a
    // surrogate, and F4 90 would start U+110000.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        if (lead == 0xe0) {
            low = 0xa0;
        } else if (lead == 0xed) {
            high = 0x9f;
        }
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        if (lead == 0xf0) {
            low = 0x90;
        } else if (lead == 0xf4) {
            high = 0x8f;
        }
    } else {
        return 0;
    }
    // Must come before the reads below, which would run past the end of a truncated sequence.
    if (i + length > s.size()) {
        return 0;
    }
    if (byte(i + 1) < low || byte(i + 1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xbf) {
            return 0;
        }
    }
    return length;
}

}  // namespace

std::string validUtf8(std::string_view bytes) {
    std::string out;
    std::size_t i = 0;
    std::size_t copiedUpTo = 0;
    while (i < bytes.size()) {
        const std::size_t length = validSequenceLength(bytes, i);
        if (length != 0) {
            i += length;
            continue;
        }
        out.append(bytes.substr(copiedUpTo, i - copiedUpTo));
        out.append("\xEF\xBF\xBD");
        // Skips one byte only, so E2 82 41 gives two U+FFFD and then "A".
        ++i;
        copiedUpTo = i;
    }
    // A replacement leaves this at 1 or more, so 0 means the input was valid throughout.
    if (copiedUpTo == 0) {
        return std::string(bytes);
    }
    out.append(bytes.substr(copiedUpTo));
    return out;
}

std::string pathText(const std::filesystem::path& path) {
    return validUtf8(path.native());
}

}  // namespace tolvane::support
