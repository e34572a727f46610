// The condition search's form: initial values, size texts, the age limit
// and the criteria it makes.

#include "views/tools/SearchForm.h"

#include <gtest/gtest.h>

#include <limits>

namespace tolvane::views {
namespace {

using registration::Date;

// Goes through milliseconds since the epoch, so expected values written in local calendar time
// compare with the form's dates as instants.
Date dateOf(const QDateTime& time) {
    return Date(std::chrono::milliseconds(time.toMSecsSinceEpoch()));
}

TEST(SearchFormTest, StartsFromTheInitialValues) {
    const SearchForm form("/home/someone");
    EXPECT_EQ(form.rootURL, "/home/someone");
    EXPECT_TRUE(form.recursive);
    EXPECT_EQ(form.dateMode, SearchForm::DateMode::none);
    EXPECT_EQ(form.dateValue, 1);
    EXPECT_EQ(form.dateUnit, SearchForm::DateUnit::year);
    // Sizes are kept as the text typed, and an empty text means no limit.
    EXPECT_EQ(form.minSizeMB, QStringLiteral("10"));
    EXPECT_TRUE(form.maxSizeMB.isEmpty());
    EXPECT_EQ(form.extPreset, SearchForm::ExtPreset::all);
    EXPECT_TRUE(form.excludeAlreadyCompressed);
    EXPECT_TRUE(form.excludeHidden);
    EXPECT_EQ(SearchForm::label(SearchForm::DateMode::olderThan), QStringLiteral("○以上前"));
    EXPECT_EQ(SearchForm::label(SearchForm::ExtPreset::binary), QStringLiteral("バイナリ実行ファイルのみ"));
}

// A megabyte is 1,000,000 bytes here, so 2.5 gives 2,500,000. Fractions of a byte are cut off:
// 0.0000001 MB is 0.1 byte and becomes 0. Spaces, tabs and the ideographic space U+3000 around the
// number are trimmed, but a newline makes the text invalid. Negative numbers and nan give no
// value, while minus zero counts as zero.
TEST(SearchFormTest, ParsesMegabytesInTheCLocale) {
    // Values too big for 64 bits settle on this limit. The last row is 2^64 bytes exactly, one
    // more than fits, and converting such a double directly would be undefined.
    constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
    const struct {
        QString text;
        std::optional<std::uint64_t> bytes;
    } cases[] = {
        {QStringLiteral("10"), 10'000'000},
        {QStringLiteral(" 2.5 "), 2'500'000},
        {QStringLiteral("\t7\t"), 7'000'000},
        {QStringLiteral("\u300010"), 10'000'000},
        {QStringLiteral("1e3"), 1'000'000'000},
        {QStringLiteral("0.0000001"), 0},
        {QStringLiteral("-0"), 0},
        {QStringLiteral("0"), 0},
        {QStringLiteral("1,5"), std::nullopt},
        {QStringLiteral("abc"), std::nullopt},
        {QStringLiteral("-5"), std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("   "), std::nullopt},
        {QStringLiteral("nan"), std::nullopt},
        {QStringLiteral("\n5"), std::nullopt},
        {QStringLiteral("5\n"), std::nullopt},
        {QStringLiteral("5 MB"), std::nullopt},
        {QStringLiteral("inf"), largest},
        {QStringLiteral("1e300"), largest},
        {QStringLiteral("18446744073709.551616"), largest},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SearchForm::parseMegabytes(c.text), c.bytes) << c.text.toStdString();
    }
}

TEST(SearchFormTest, AgeLimitCountsCalendarUnitsBackFromNow) {
    const QDateTime now(QDate(2024, 5, 31), QTime(12, 30));
    // The clock is passed in, so the expected dates do not depend on the day the test runs. The
    // lambda refers to now, which is declared first and outlives the form.
    SearchForm form("/", [&] { return now; });
    EXPECT_EQ(form.modifiedBeforeDate(), std::nullopt);  // mode none

    form.dateMode = SearchForm::DateMode::olderThan;
    // Three months before May 31 would be February 31, which is pulled back to February 29 in the
    // leap year 2024. A negative value counts forward. A count too large for the calendar gives no
    // limit at all, while a valid date that the file time type can't hold, such as the year 1024,
    // is clamped to the nearest end of its range.
    const struct {
        long long value;
        SearchForm::DateUnit unit;
        std::optional<Date> limit;
    } cases[] = {
        {1, SearchForm::DateUnit::year, dateOf(QDateTime(QDate(2023, 5, 31), QTime(12, 30)))},
        {3, SearchForm::DateUnit::month, dateOf(QDateTime(QDate(2024, 2, 29), QTime(12, 30)))},
        {0, SearchForm::DateUnit::year, dateOf(now)},
        {-1, SearchForm::DateUnit::year, dateOf(QDateTime(QDate(2025, 5, 31), QTime(12, 30)))},
        {1'000'000'000'000LL, SearchForm::DateUnit::year, std::nullopt},
        {-1'000'000'000'000LL, SearchForm::DateUnit::month, std::nullopt},
        {1000, SearchForm::DateUnit::year, Date::min()},  // before the earliest file time
        {-1000, SearchForm::DateUnit::year, Date::max()},
    };
    for (const auto& c : cases) {
        form.dateValue = c.value;
        form.dateUnit = c.unit;
        EXPECT_EQ(form.modifiedBeforeDate(), c.limit) << c.value;
    }
}

TEST(SearchFormTest, MakesCriteriaFromTheForm) {
    SearchForm form("/data");
    form.recursive = false;
    // An explicit 0 is a real upper limit and must reach the criteria as 0, not as an absent
    // value.
    form.maxSizeMB = QStringLiteral("0");
    form.excludeHidden = false;
    auto criteria = form.makeCriteria();
    EXPECT_EQ(criteria.rootURL, "/data");
    EXPECT_FALSE(criteria.recursive);
    EXPECT_EQ(criteria.modifiedBefore, std::nullopt);
    // Comes from the form's initial text of 10, which this test leaves alone.
    EXPECT_EQ(criteria.minSize, 10'000'000u);
    EXPECT_EQ(criteria.maxSize, 0u);
    EXPECT_EQ(criteria.extensionFilter, std::nullopt);  // preset all
    EXPECT_TRUE(criteria.excludeAlreadyCompressed);
    EXPECT_FALSE(criteria.excludeHidden);

    // The criteria are built anew from the form's current fields, so changing the preset takes
    // effect on the next call.
    form.extPreset = SearchForm::ExtPreset::binary;
    criteria = form.makeCriteria();
    EXPECT_EQ(criteria.extensionFilter, (registration::ExtensionFilter{registration::ExtensionFilter::Mode::includeOnly,
                                                                       {"dylib", "framework", "app"}}));
}

// The argument tells whether a search is already running. Both conditions are needed: an existing
// root is refused while busy, and a missing root is refused even when idle.
TEST(SearchFormTest, CanSearchOnlyAnExistingPlaceWhileIdle) {
    SearchForm form("/");
    EXPECT_TRUE(form.canSearch(false));
    EXPECT_FALSE(form.canSearch(true));
    form.rootURL = "/nonexistent/place/for/the/search";
    EXPECT_FALSE(form.canSearch(false));
}

}  // namespace
}  // namespace tolvane::views
