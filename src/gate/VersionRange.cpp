/*
 * Turns text such as ">=15.0, <15.4" into a list of conditions and tests versions against it.
 * parse cuts the text at commas, trims each piece by whole UTF-8 code points, and lets
 * parseCondition split it into an operator and a version. contains then asks each condition in
 * turn until one fails.
 */
#include "gate/VersionRange.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace tolvane::gate {

namespace {

// Unicode general category Zs, plus the tab.
bool isRangeWhitespace(char32_t c) {
    return c == U'\t' || c == U' ' || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The code point starting at `text[i]` and its length in bytes; a byte that
// does not start a well-formed sequence reads as itself (never whitespace).
std::pair<char32_t, std::size_t> decodeAt(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    const std::size_t length = lead < 0x80             ? 1
                               : (lead & 0xE0) == 0xC0 ? 2
                               : (lead & 0xF0) == 0xE0 ? 3
                               : (lead & 0xF8) == 0xF0 ? 4
                                                       : 0;
    // A stray or cut-off byte comes back as U+FFFD with length 1. That is not whitespace, so
    // trimming stops there.
    if (length == 0 || i + length > text.size()) {
        return {0xFFFD, 1};
    }
    // Keeps the payload bits of the lead byte; each following byte adds six more. For E3 80 80 the
    // value goes from 0x3 to 0xC0 to 0x3000, the ideographic space.
    char32_t c = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            return {0xFFFD, 1};
        }
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    return {c, length};
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty()) {
        const auto [c, length] = decodeAt(text, 0);
        if (!isRangeWhitespace(c)) {
            break;
        }
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // Step back to the start of the last code point.
        std::size_t start = text.size() - 1;
        // Goes back over continuation bytes, but never beyond four bytes in all, the longest UTF-8
        // sequence.
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
            --start;
        }
        const auto [c, length] = decodeAt(text, start);
        // The decoded code point must end exactly where the text ends. Otherwise the tail is
        // malformed and is left for parseCondition to reject.
        if (start + length != text.size() || !isRangeWhitespace(c)) {
            break;
        }
        text.remove_suffix(length);
    }
    return text;
}

std::optional<VersionRange::Condition> parseCondition(std::string_view text) {
    using Op = VersionRange::Operator;
    // The two-character operators must come first: if "<" were tried before "<=", "<=15" would
    // leave "=15", which is no version.
    static constexpr std::array<std::pair<std::string_view, Op>, 5> prefixes{{
        {"<=", Op::lessOrEqual},
        {">=", Op::greaterOrEqual},
        {"<", Op::less},
        {">", Op::greater},
        {"=", Op::equal},
    }};
    for (const auto& [prefix, op] : prefixes) {
        if (text.starts_with(prefix)) {
            // Nothing is trimmed after the operator, so ">= 15" is rejected.
            std::optional<VersionNumber> version = VersionNumber::parse(text.substr(prefix.size()));
            if (!version) {
                return std::nullopt;
            }
            return VersionRange::Condition{op, std::move(*version)};
        }
    }
    return std::nullopt;
}

}  // namespace

std::string_view VersionRange::rawValue(Operator op) {
    switch (op) {
    case Operator::less: return "<";
    case Operator::lessOrEqual: return "<=";
    case Operator::equal: return "=";
    case Operator::greaterOrEqual: return ">=";
    case Operator::greater: return ">";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "=";
}

std::optional<VersionRange::Operator> VersionRange::operatorFromRaw(std::string_view text) {
    // Searching through rawValue keeps both directions in agreement without a second table.
    for (const Operator op : allOperators) {
        if (rawValue(op) == text) {
            return op;
        }
    }
    return std::nullopt;
}

// Missing components count as zero here too, so "=15.4" and "<=15.4" both hold for 15.4.0, while
// "<=15.4" fails for 15.4.1.
bool VersionRange::Condition::holds(const VersionNumber& candidate) const {
    switch (op) {
    case Operator::less: return candidate < version;
    case Operator::lessOrEqual: return !(version < candidate);
    case Operator::equal: return candidate == version;
    case Operator::greaterOrEqual: return !(candidate < version);
    case Operator::greater: return version < candidate;
    }
    return false;
}

std::optional<VersionRange> VersionRange::parse(std::string_view text) {
    std::vector<Condition> conditions;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        const std::string_view piece =
            text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // An empty piece, as left by "<15," or by empty text, has no operator and so rejects the
        // whole text.
        std::optional<Condition> condition = parseCondition(trimmed(piece));
        if (!condition) {
            return std::nullopt;
        }
        conditions.push_back(std::move(*condition));
        if (comma == std::string_view::npos) {
            return VersionRange(std::move(conditions));
        }
        start = comma + 1;
    }
}

// For ">=15.0, <15.4", version 15.3.1 meets both conditions and 15.4 fails the second. With no
// conditions the result is true.
bool VersionRange::contains(const VersionNumber& version) const {
    return std::all_of(m_conditions.begin(), m_conditions.end(),
                       [&](const Condition& condition) { return condition.holds(version); });
}

}  // namespace tolvane::gate
