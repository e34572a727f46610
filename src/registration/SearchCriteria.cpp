/*
 * Tests a file candidate against optional limits on date, size, extension and flags, and prepares
 * the extension lists for that test. Listed extensions and those of candidates both pass through
 * lowercasedText(), so they can be compared as plain bytes. That function decodes UTF-8, maps
 * single code points by fixed ranges, and encodes the ones that changed. matches() stops at the
 * first criterion that fails, and an unset one lets the file pass.
 */
#include "registration/SearchCriteria.h"

#include "registration/PackageTraversalPolicy.h"

#include <cstdint>

namespace tolvane::registration {

namespace {

char32_t lowercase(char32_t c) {
    // In these blocks the small letter sits 0x20 above its capital: 0xC9 becomes 0xE9. 0xD7 is the
    // multiplication sign and 0x3A2 is unassigned, so both are left alone.
    if ((c >= U'A' && c <= U'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F) || (c >= 0xFF21 && c <= 0xFF3A)) {
        return c + 0x20;
    }
    if (c >= 0x400 && c <= 0x40F) {
        return c + 0x50;
    }
    if (c == 0x386) {
        return 0x3AC;
    }
    if (c >= 0x388 && c <= 0x38A) {
        return c + 37;
    }
    if (c == 0x38C) {
        return 0x3CC;
    }
    if (c == 0x38E || c == 0x38F) {
        return c + 63;
    }
    if (c == 0x178) {
        return 0xFF;
    }
    // Latin Extended-A pairs capitals and small letters by parity.
    if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
        // Capitals are even here: 0x100 becomes 0x101, and a small letter, already odd, stays.
        return c | 1;
    }
    // Here capitals are odd, so 0x139 becomes 0x13A. Code points between the ranges, such as 0x130
    // and 0x138, fall through unchanged.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) {
        return (c & 1) ? c + 1 : c;
    }
    return c;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::set<std::string> normalizedExtensionSet(const std::vector<std::string>& texts) {
    std::set<std::string> extensions;
    for (const auto& text : texts) {
        // A text that is empty or all dots names no extension and is dropped; ".JPG" and "jpg"
        // both end up as "jpg".
        const std::size_t start = text.find_first_not_of('.');
        if (start == std::string::npos) {
            continue;
        }
        extensions.insert(lowercasedText(std::string_view(text).substr(start)));
    }
    return extensions;
}

std::string lowercasedText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<std::uint8_t>(text[i]);
        if (byte < 0x80) {
            out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 0x20 : byte);
            ++i;
            continue;
        }
        // Decode one sequence; anything malformed passes through unchanged.
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
        bool valid = length != 0 && i + length <= text.size();
        char32_t c = length == 4 ? byte & 0x07 : length == 3 ? byte & 0x0F : byte & 0x1F;
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            // Six bits are added per following byte: C3 89 gives (3 << 6) | 9 = 0xC9, whose small
            // letter 0xE9 is written back as C3 A9.
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid) {
            // Copying one byte and decoding again from the next keeps a broken lead byte from
            // swallowing the character after it.
            out += text[i];
            ++i;
            continue;
        }
        const char32_t lower = lowercase(c);
        if (lower == c) {
            out.append(text.substr(i, length));
        } else {
            appendUtf8(out, lower);
        }
        i += length;
    }
    return out;
}

ExtensionFilter ExtensionFilter::including(const std::vector<std::string>& texts) {
    return ExtensionFilter{Mode::includeOnly, normalizedExtensionSet(texts)};
}

ExtensionFilter ExtensionFilter::excluding(const std::vector<std::string>& texts) {
    return ExtensionFilter{Mode::exclude, normalizedExtensionSet(texts)};
}

Date distantPast() {
    // The year 1 lies outside what nanosecond time points hold; the earliest
    // one serves the same purpose: it is before every file's date.
    return Date::min();
}

bool SearchCriteria::matches(const FileCandidate& candidate) const {
    // The limit itself passes, here and for both sizes: with minSize 10 and maxSize 20, sizes 10
    // and 20 are kept.
    if (modifiedBefore && candidate.modificationDate > *modifiedBefore) {
        return false;
    }
    if (minSize && candidate.size < *minSize) {
        return false;
    }
    if (maxSize && candidate.size > *maxSize) {
        return false;
    }
    if (extensionFilter) {
        const std::string_view location = candidate.location;
        // Cutting at the last "/" keeps a dot in a folder name out: "/v1.2/README" has no
        // extension. Without a "/", npos + 1 wraps to 0 and the whole text is used.
        const std::string extension = lowercasedText(pathExtension(location.substr(location.rfind('/') + 1)));
        const bool listed = extensionFilter->extensions.contains(extension);
        // A file without an extension gives "", which normalizedExtensionSet() never yields: a
        // filter from including() rejects such a file and one from excluding() keeps it.
        if (extensionFilter->mode == ExtensionFilter::Mode::includeOnly ? !listed : listed) {
            return false;
        }
    }
    if (excludeAlreadyCompressed && candidate.isAlreadyCompressed) {
        return false;
    }
    if (excludeHidden && candidate.isHidden) {
        return false;
    }
    return true;
}

}  // namespace tolvane::registration
