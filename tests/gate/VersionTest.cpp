/*
 * Checks the version types that decide whether a stop applies: reading version numbers, comparing
 * them, testing them against ranges and deriving one from a kernel release. Text becomes a
 * VersionNumber made of integer components, and a VersionRange holds conditions that must all be
 * true for a version. Range tests rest on the number comparison, so its rule that trailing zeros
 * do not count carries over to them. Parsing is strict and returns nothing for malformed text,
 * whereas the kernel release is read leniently and gives three components even for an empty
 * string.
 */
#include "gate/OsVersion.h"
#include "gate/VersionNumber.h"
#include "gate/VersionRange.h"

#include <gtest/gtest.h>

#include <functional>

namespace tolvane::gate {
namespace {

using Components = std::vector<std::int64_t>;

// Uses EXPECT because ASSERT needs a function that returns void. On bad text the test is marked as
// failed and goes on with the empty version.
VersionNumber v(std::string_view text) {
    std::optional<VersionNumber> version = VersionNumber::parse(text);
    EXPECT_TRUE(version) << text;
    return version.value_or(VersionNumber());
}

TEST(VersionNumberTest, ParsesOnlyDotSeparatedAsciiDigits) {
    // Leading zeros are allowed and vanish in the number, so "01.002" gives 1 and 2. A component
    // one above the signed 64-bit maximum makes the text invalid instead of wrapping around.
    const struct {
        std::string_view text;
        std::optional<Components> components;
    } cases[] = {
        {"1", Components{1}},
        {"15.4.1", Components{15, 4, 1}},
        {"01.002", Components{1, 2}},
        {"9223372036854775807", Components{9223372036854775807}},
        {"9223372036854775808", std::nullopt},
        {"", std::nullopt},
        {"1..2", std::nullopt},
        {".1", std::nullopt},
        {"1.", std::nullopt},
        {"1.a", std::nullopt},
        {" 1.2", std::nullopt},
        {"1.2 ", std::nullopt},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {"\xef\xbc\x91.\xef\xbc\x92", std::nullopt},  // full-width 1 and 2
    };
    for (const auto& c : cases) {
        const std::optional<VersionNumber> parsed = VersionNumber::parse(c.text);
        // Stops the test when only one side has a value, so that the expected components can be
        // read below.
        ASSERT_EQ(parsed.has_value(), c.components.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(parsed->components(), *c.components) << c.text;
        }
    }
    EXPECT_EQ(v("01.002").description(), "1.2");
}

TEST(VersionNumberTest, TrailingZerosAreIgnoredByEqualityOrderingAndHash) {
    const std::hash<VersionNumber> hash;
    EXPECT_EQ(v("1"), v("1.0"));
    EXPECT_EQ(v("1"), v("1.0.0"));
    // Equal versions must have equal hashes, or unordered containers would treat 1 and 1.0.0 as
    // different keys.
    EXPECT_EQ(hash(v("1")), hash(v("1.0.0")));
    EXPECT_EQ(VersionNumber(), v("0"));
    EXPECT_EQ(VersionNumber(), v("0.0"));
    EXPECT_EQ(hash(VersionNumber()), hash(v("0.0")));
    EXPECT_LT(VersionNumber(), v("0.0.1"));
    // Components compare as numbers: 10 is greater than 9, although "1.10" sorts before "1.9" as
    // text.
    EXPECT_GT(v("1.10"), v("1.9"));
    EXPECT_NE(v("15.4"), v("15.4.1"));
    EXPECT_FALSE(v("1.0") < v("1"));
    EXPECT_LE(v("1.0"), v("1"));
    EXPECT_GE(v("1.0"), v("1"));
    // Trailing zeros are ignored in comparisons but not removed, so the description and the
    // components still show them.
    EXPECT_EQ(VersionNumber({1, 0}).description(), "1.0");
    EXPECT_EQ(VersionNumber().description(), "");
    EXPECT_EQ(VersionNumber::fromOsVersion(15, 4, 0).components(), (Components{15, 4, 0}));
}

TEST(VersionRangeTest, ParsesConditionsWithTrimmedWhitespace) {
    using Op = VersionRange::Operator;
    // The spaces include U+3000 before the comma and U+00A0 after it, so trimming has to know more
    // than ASCII blanks.
    const std::optional<VersionRange> range = VersionRange::parse(" \t>=1.0\xe3\x80\x80,\xc2\xa0<2\t ");
    ASSERT_TRUE(range);
    ASSERT_EQ(range->conditions().size(), 2u);
    EXPECT_EQ(range->conditions()[0], (VersionRange::Condition{Op::greaterOrEqual, v("1.0")}));
    EXPECT_EQ(range->conditions()[1], (VersionRange::Condition{Op::less, v("2")}));
    // The two-character operator must be tried before "<". Otherwise "=2" would be left over as
    // the version and the parse would fail.
    EXPECT_EQ(VersionRange::parse("<=2")->conditions()[0].op, Op::lessOrEqual);

    // Spaces are allowed around a condition but not between operator and number, and newlines are
    // not trimmed. An empty text is an error and does not stand for a range without conditions.
    for (const std::string_view bad :
         {"", ">= 1.0", ">=1.0,,<2", ">=1.0,", "15.4", "=>1.0", "==2", ">=1.0\n", ">=1.0,\n<2", "<"}) {
        EXPECT_FALSE(VersionRange::parse(bad)) << bad;
    }
}

TEST(VersionRangeTest, ContainsWhenEveryConditionHolds) {
    // Missing components count as zero: 15.4.0 equals 15.4 and so falls outside "<15.4", while
    // 15.3.9 is inside because 3 is less than 4.
    const struct {
        std::string_view range;
        std::string_view version;
        bool contained;
    } cases[] = {
        {">=15.0, <15.4", "15.0", true},
        {">=15.0, <15.4", "15.0.0", true},
        {">=15.0, <15.4", "15.3.9", true},
        {">=15.0, <15.4", "14.9", false},
        {">=15.0, <15.4", "15.4", false},
        {">=15.0, <15.4", "15.4.0", false},
        {"=2.1", "2.1", true},
        {"=2.1", "2.1.0", true},
        {"=2.1", "2.1.1", false},
        {"<2", "1.99", true},
        {"<2", "2.0.0", false},
        {">1.0", "1", false},
        {"=1.0", "1", true},
        {"=1.0", "1.0.0", true},
        {"<1", "1.0", false},
        {"<=1", "1.0.0", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VersionRange::parse(c.range)->contains(v(c.version)), c.contained) << c.range << " " << c.version;
    }
    // The empty version is tested like [0].
    EXPECT_TRUE(VersionRange::parse("<1")->contains(VersionNumber()));
    EXPECT_TRUE(VersionRange::parse("=0")->contains(VersionNumber()));
    EXPECT_FALSE(VersionRange::parse(">=1")->contains(VersionNumber()));
    // A range without conditions contains any version, since there is nothing to violate.
    EXPECT_TRUE(VersionRange().contains(v("7")));
}

TEST(VersionRangeTest, OperatorsRoundTripTheirRawText) {
    // Going through allOperators means that an operator added to that list is covered without a
    // change here.
    for (const VersionRange::Operator op : VersionRange::allOperators) {
        EXPECT_EQ(VersionRange::operatorFromRaw(VersionRange::rawValue(op)), op);
    }
    EXPECT_FALSE(VersionRange::operatorFromRaw("=="));
    EXPECT_FALSE(VersionRange::operatorFromRaw(""));
}

TEST(OsVersionTest, KernelReleaseGivesThreeComponents) {
    EXPECT_EQ(osVersionFromRelease("6.1.0-18-amd64").components(), (Components{6, 1, 0}));
    EXPECT_EQ(osVersionFromRelease("6.8").components(), (Components{6, 8, 0}));
    EXPECT_EQ(osVersionFromRelease("5.15.167.4-microsoft").components(), (Components{5, 15, 167}));
    EXPECT_EQ(osVersionFromRelease("").components(), (Components{0, 0, 0}));
    // The values depend on the machine running the test, so only the number of components can be
    // checked.
    EXPECT_EQ(runningOsVersion().components().size(), 3u);
}

}  // namespace
}  // namespace tolvane::gate
