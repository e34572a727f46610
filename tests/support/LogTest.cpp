/*
 * Checks how log messages are rendered and how the log store keeps them. The render test feeds
 * format strings and ready-made arguments straight to the renderer, while the store tests log
 * through the category loggers and read the entries back. Those store tests share one store, so
 * each clears it before logging.
 */
#include "support/Log.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tolvane::support;

struct RenderCase {
    const char* format;
    std::vector<LogArgument> arguments;
    const char* expected;
};

LogArgument text(const char* s) {
    return detail::toLogArgument(s);
}
LogArgument number(long long n) {
    return detail::toLogArgument(n);
}

TEST(LogRender, MasksPrivateArgumentsAndDynamicStringsByDefault) {
    // Without an annotation a string is masked but a number is shown; an explicit public or
    // private overrides that. The bool and privacy words may come in either order, with a space
    // after the comma. 0.25 is an exact tie at one decimal and rounds to the even digit, giving
    // 0.2.
    const RenderCase cases[] = {
        {"loadChildren failed: %{private}s: %{public}s",
         {text("/home/a"), text("boom")},
         "loadChildren failed: <private>: boom"},
        {"chown failed for %{private}s: errno=%d", {text("/x"), number(13)}, "chown failed for <private>: errno=13"},
        {"bare %s string", {text("secret")}, "bare <private> string"},
        {"count %{public}ld and %{private}d", {number(7), number(8)}, "count 7 and <private>"},
        {"ratio %.1f%%", {detail::toLogArgument(0.25)}, "ratio 0.2%"},
        {"%{public}s as number", {number(42)}, "42 as number"},
        {"too few %{public}s %{public}s", {text("a")}, "too few a <missing>"},
        {"unsigned %{public}llu", {detail::toLogArgument(18446744073709551615ULL)}, "unsigned 18446744073709551615"},
        {"passed=%{bool,public}d", {detail::toLogArgument(true)}, "passed=true"},
        {"passed=%{public, bool}d", {detail::toLogArgument(false)}, "passed=false"},
        {"passed=%{bool, private}d", {detail::toLogArgument(true)}, "passed=<private>"},
    };
    for (const RenderCase& c : cases) {
        EXPECT_EQ(renderLogMessage(c.format, c.arguments), c.expected) << c.format;
    }
}

TEST(LogStore, KeepsEntriesWithCategoryAndSubsystemWithoutPrivateData) {
    clearLogEntries();
    compressionLog.notice("removing stale slimtmp debris at %{private}s", std::filesystem::path("/secret/a.slimtmp"));
    statusLog.error("status.json: missing serial");
    const auto entries = logEntries();
    // Stops the test here on a wrong count, since the indexing below would run out of range.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].category, LogCategory::compression);
    EXPECT_EQ(entries[0].level, LogLevel::notice);
    EXPECT_EQ(entries[0].subsystem, "com.quillhart.tolvane");
    EXPECT_EQ(entries[0].message, "removing stale slimtmp debris at <private>");
    EXPECT_EQ(entries[1].category, LogCategory::status);
    EXPECT_EQ(entries[1].level, LogLevel::error);
    EXPECT_EQ(categoryName(LogCategory::selfcheck), "selfcheck");
}

TEST(LogStore, IsBoundedToTheMostRecentEntries) {
    clearLogEntries();
    // Five entries beyond capacity push out numbers 0 to 4, so the oldest left is 5 and the newest
    // is capacity + 4.
    for (std::size_t i = 0; i < logStoreCapacity + 5; ++i) {
        cliLog.debug("entry %{public}zu", i);
    }
    const auto entries = logEntries();
    ASSERT_EQ(entries.size(), logStoreCapacity);
    EXPECT_EQ(entries.front().message, "entry 5");
    EXPECT_EQ(entries.back().message, "entry " + std::to_string(logStoreCapacity + 4));
}
