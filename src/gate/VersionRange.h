#pragma once
// A list of version conditions that must all hold, written as text like
// ">=15.0, <15.4". A plain value; every operation is pure and thread-safe.

#include "gate/VersionNumber.h"

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace tolvane::gate {

class VersionRange {
public:
    enum class Operator { less, lessOrEqual, equal, greaterOrEqual, greater };
    static constexpr std::array<Operator, 5> allOperators{Operator::less, Operator::lessOrEqual, Operator::equal,
                                                          Operator::greaterOrEqual, Operator::greater};
    [[nodiscard]] static std::string_view rawValue(Operator op);
    // Exactly one of "<", "<=", "=", ">=", ">"; any other text is nothing.
    [[nodiscard]] static std::optional<Operator> operatorFromRaw(std::string_view text);

    struct Condition {
        Operator op = Operator::equal;
        VersionNumber version;

        [[nodiscard]] bool holds(const VersionNumber& candidate) const;
        bool operator==(const Condition&) const = default;
    };

    VersionRange() = default;  // no conditions: contains every version
    explicit VersionRange(std::vector<Condition> conditions) : m_conditions(std::move(conditions)) {}

    // Comma-separated conditions, each trimmed of tabs and Unicode space
    // separators (not line breaks) and written as an operator directly
    // followed by a version. One bad piece (an empty one included) makes
    // the whole text nothing.
    [[nodiscard]] static std::optional<VersionRange> parse(std::string_view text);

    [[nodiscard]] const std::vector<Condition>& conditions() const { return m_conditions; }
    [[nodiscard]] bool contains(const VersionNumber& version) const;

    bool operator==(const VersionRange&) const = default;

private:
    std::vector<Condition> m_conditions;
};

}  // namespace tolvane::gate
