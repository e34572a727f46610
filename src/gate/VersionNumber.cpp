/*
 * Parses, prints, compares and hashes dotted versions. Components are kept as given, trailing
 * zeros included, while comparison and hashing treat those zeros as absent. Equality is built on
 * the ordering, and the hash must stay in step with both.
 */
#include "gate/VersionNumber.h"

#include <algorithm>
#include <charconv>

namespace tolvane::gate {

VersionNumber VersionNumber::fromOsVersion(std::int64_t major, std::int64_t minor, std::int64_t patch) {
    return VersionNumber({major, minor, patch});
}

std::optional<VersionNumber> VersionNumber::parse(std::string_view text) {
    std::vector<std::int64_t> components;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view piece =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // Rejects the empty pieces of "", "1..2" and ".5". The digit test also keeps out a minus
        // sign, which from_chars would accept.
        if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        std::int64_t value = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        if (error != std::errc() || end != piece.data() + piece.size()) {
            return std::nullopt;  // out of range
        }
        components.push_back(value);
        if (dot == std::string_view::npos) {
            return VersionNumber(std::move(components));
        }
        // After a trailing dot, start equals the text's size. find and substr allow that and give
        // an empty piece, so "15." is rejected on the next pass.
        start = dot + 1;
    }
}

// [15, 4, 0] gives [15, 4], [10, 0, 1] stays whole, and a version of nothing but zeros becomes
// empty.
std::vector<std::int64_t> VersionNumber::trimmedComponents() const {
    auto end = m_components.end();
    while (end != m_components.begin() && *(end - 1) == 0) {
        --end;
    }
    return {m_components.begin(), end};
}

std::string VersionNumber::description() const {
    std::string text;
    for (std::size_t i = 0; i < m_components.size(); ++i) {
        if (i > 0) {
            text += '.';
        }
        text += std::to_string(m_components[i]);
    }
    return text;
}

// The first differing position decides, with the shorter version padded by zeros: 15.4 against
// 15.4.1 compares 0 with 1 in third place and is less.
std::strong_ordering operator<=>(const VersionNumber& a, const VersionNumber& b) {
    const std::size_t length = std::max(a.m_components.size(), b.m_components.size());
    for (std::size_t i = 0; i < length; ++i) {
        const std::int64_t left = i < a.m_components.size() ? a.m_components[i] : 0;
        const std::int64_t right = i < b.m_components.size() ? b.m_components[i] : 0;
        if (left != right) {
            return left <=> right;
        }
    }
    return std::strong_ordering::equal;
}

// Comparing the vectors directly would tell 1 from 1.0.0 and contradict the ordering.
bool operator==(const VersionNumber& a, const VersionNumber& b) {
    return (a <=> b) == std::strong_ordering::equal;
}

}  // namespace tolvane::gate

std::size_t std::hash<tolvane::gate::VersionNumber>::operator()(
    const tolvane::gate::VersionNumber& version) const noexcept {
    // Hashing the raw components would give equal versions such as 15.4 and 15.4.0 different
    // hashes and break lookups in unordered containers.
    const std::vector<std::int64_t> trimmed = version.trimmedComponents();
    std::size_t seed = std::hash<std::size_t>()(trimmed.size());
    for (const std::int64_t component : trimmed) {
        // The running seed goes into each step, so the order of the components matters as well as
        // their values.
        seed ^= std::hash<std::int64_t>()(component) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
}
