#pragma once
// A dotted decimal version: the application's short version, the running OS
// version, the newest version a stop list announces. A plain value; every
// operation is pure and thread-safe.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::gate {

class VersionNumber {
public:
    VersionNumber() = default;  // the empty version; compares like 0
    explicit VersionNumber(std::vector<std::int64_t> components) : m_components(std::move(components)) {}

    // An OS version always has three components; 15.4 is [15, 4, 0].
    [[nodiscard]] static VersionNumber fromOsVersion(std::int64_t major, std::int64_t minor, std::int64_t patch);

    // Non-empty pieces of ASCII digits separated by single dots, each fitting
    // a signed 64-bit integer ("01.002" is [1, 2]); anything else is nothing.
    [[nodiscard]] static std::optional<VersionNumber> parse(std::string_view text);

    [[nodiscard]] const std::vector<std::int64_t>& components() const { return m_components; }
    // The components without their run of trailing zeros.
    [[nodiscard]] std::vector<std::int64_t> trimmedComponents() const;
    // Every component in decimal joined with "."; trailing zeros are kept.
    [[nodiscard]] std::string description() const;

    // Missing components count as 0, so 1 == 1.0.0 and 1.10 > 1.9.
    friend bool operator==(const VersionNumber& a, const VersionNumber& b);
    friend std::strong_ordering operator<=>(const VersionNumber& a, const VersionNumber& b);

private:
    std::vector<std::int64_t> m_components;
};

}  // namespace tolvane::gate

// Hashing agrees with equality: versions differing only in trailing zeros hash alike.
template <>
struct std::hash<tolvane::gate::VersionNumber> {
    std::size_t operator()(const tolvane::gate::VersionNumber& version) const noexcept;
};
