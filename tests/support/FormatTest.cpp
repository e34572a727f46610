/*
 * Pins the exact text of the size and date formatters, chiefly at the edges where rounding or sign
 * could go wrong. The size tests compare counts with literal strings, and one repeats its checks
 * under several process locales before restoring the first. The date test sets the time zone
 * before formatting, so its expected text doesn't depend on the machine.
 */
#include "support/Format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <limits>

using namespace tolvane::support;

struct BytesCase {
    std::int64_t count;
    const char* text;
};

TEST(FormatBytes, RendersLikeTheFileSizeStyle) {
    // Units step by 1000, and the unit is chosen after rounding: 999'501 would round to 1000 KB,
    // so "1 MB" is expected, and 999'951'000 becomes "1 GB". KB shows no decimals, MB up to one
    // and GB up to two, with trailing zeros dropped.
    const BytesCase cases[] = {{0, "0 B"},
                               {1, "1 B"},
                               {999, "999 B"},
                               {-12, "-12 B"},
                               {-999, "-999 B"},
                               {1000, "1 KB"},
                               {-1000, "-1 KB"},
                               {1499, "1 KB"},
                               {1501, "2 KB"},
                               {999'499, "999 KB"},
                               {999'501, "1 MB"},
                               {1'000'000, "1 MB"},
                               {1'500'000, "1.5 MB"},
                               {12'345'678, "12.3 MB"},
                               {-2'400'000, "-2.4 MB"},
                               {999'949'000, "999.9 MB"},
                               {999'951'000, "1 GB"},
                               {1'234'567'890, "1.23 GB"},
                               {2'100'000'000, "2.1 GB"},
                               {931'322'574'615, "931.32 GB"},
                               {1'000'000'000'000, "1 TB"},
                               {5'500'000'000'000'000, "5.5 PB"}};
    for (const BytesCase& c : cases) {
        EXPECT_EQ(formatBytes(c.count), c.text) << c.count;
    }
}

TEST(FormatBytes, SmallestValueDoesNotStop) {
    // The minimum has no positive counterpart in 64 bits, so plain negation would overflow.
    EXPECT_FALSE(formatBytes(std::numeric_limits<std::int64_t>::min()).empty());
    EXPECT_EQ(formatBytes(std::numeric_limits<std::int64_t>::max()), "9.22 EB");
}

TEST(FormatExactBytes, GroupsWithCommaUnderAnyLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    // Copied because later setlocale calls may overwrite the string returned.
    const std::string saved = previous ? previous : "C";
    for (const char* locale : {"C", "C.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        std::setlocale(LC_ALL, locale);  // an unknown locale leaves the current one
        EXPECT_EQ(formatExactBytes(1000), "1,000 Bytes") << locale;
        EXPECT_EQ(formatExactBytes(1'234'567), "1,234,567 Bytes") << locale;
        EXPECT_EQ(formatExactBytes(12'345'678), "12,345,678 Bytes") << locale;
    }
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(formatExactBytes(0), "0 Bytes");
    EXPECT_EQ(formatExactBytes(999), "999 Bytes");
    EXPECT_EQ(formatExactBytes(-1'234), "-1,234 Bytes");
    EXPECT_EQ(formatExactBytes(std::numeric_limits<std::int64_t>::min()), "-9,223,372,036,854,775,808 Bytes");
}

TEST(FormatDates, TwentyFourHourClockWithTwoDigitFields) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    std::tm morning{};
    // Months count from 0, so 2 is March.
    morning.tm_year = 2024 - 1900;
    morning.tm_mon = 2;
    morning.tm_mday = 5;
    morning.tm_hour = 7;
    morning.tm_min = 9;
    const auto t = std::chrono::system_clock::from_time_t(::timegm(&morning));
    EXPECT_EQ(formatDateTime(t), "2024/03/05 07:09");
    EXPECT_EQ(formatDate(t), "2024/03/05");
    // Reaches 19:09:59, so seconds are dropped, not rounded up.
    EXPECT_EQ(formatDateTime(t + std::chrono::hours(12) + std::chrono::seconds(59)), "2024/03/05 19:09");
}
