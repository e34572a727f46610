/*
 * Checks the text export of the log by comparing whole outputs with expected text. Each test
 * builds a LogExportSource whose entries, clock, zone and subsystem are fixed, may replace one of
 * these members, and passes the source to exportUnifiedLog with a range in hours. Because the
 * clock comes from the source, the header's time and the oldest entry let in are the same on every
 * run. The last tests cover the range captions, raw values and file name.
 */
#include "views/info/LogExport.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tolvane::views {
namespace {

using Clock = std::chrono::system_clock;
using support::LogCategory;
using support::LogEntry;
using support::LogLevel;

// 2026-01-02 12:04:05.250 in Tokyo (UTC+9).
Clock::time_point now() {
    return Clock::time_point(std::chrono::milliseconds(1767323045250));
}

// The lambda holds its own copy of the entries, so the source stays usable after the caller's list
// is gone. The zone is a plain offset of nine hours without transitions; a test that needs another
// clock or zone overwrites the member afterwards.
LogExportSource sourceOf(std::vector<LogEntry> entries) {
    LogExportSource source;
    source.entries = [entries] { return entries; };
    source.now = [] { return now(); };
    source.zone = QTimeZone(9 * 3600);
    source.subsystem = "com.quillhart.tolvane";
    return source;
}

// Fits only exports over 24 hours at now(), since the range line is spelled out as one day. The
// blank line at its end belongs to the header, even when no entry follows.
const std::string header =
    "# Brisma ログエクスポート\n"
    "# 生成日時: 2026-01-02 12:04:05.250\n"
    "# 範囲: 過去 1 日\n"
    "# subsystem: com.quillhart.tolvane\n"
    "# 注意: パス等の機微情報は <private> としてマスクされる場合があります。\n"
    "\n";

TEST(LogExportTest, NoEntriesGiveTheHeaderAndTheNoEntryLine) {
    EXPECT_EQ(exportUnifiedLog(24, sourceOf({})), header + "(該当ログなし)\n");
}

// The range includes its start: an entry exactly 24 hours old stays, one of 25 hours goes. With
// the other subsystem also left out, 4 of 6 entries remain. The 12:03:05 entry is printed after
// the 12:04:05 one because entries are not sorted by time. Line breaks in messages are kept, and
// the invalid byte 0xFF becomes U+FFFD (EF BF BD), so the text stays valid UTF-8.
TEST(LogExportTest, EntriesOfTheRangeAndSubsystemInRecordingOrderWithTheTotal) {
    const std::string app = "com.quillhart.tolvane";
    const std::vector<LogEntry> entries = {
        {now() - std::chrono::hours(25), LogLevel::error, app, LogCategory::data, "too old"},
        {now() - std::chrono::hours(24), LogLevel::debug, app, LogCategory::compression, "at the start"},
        {now() - std::chrono::hours(2), LogLevel::info, "com.other", LogCategory::ui, "another subsystem"},
        {now() - std::chrono::minutes(90), LogLevel::notice, app, LogCategory::cli, "two\nlines"},
        {now() - std::chrono::milliseconds(5), LogLevel::error, app, LogCategory::data,
         support::renderLogMessage(
             "open %{private}s failed: %{public}s",
             {support::detail::toLogArgument("/home/ann/secret"), support::detail::toLogArgument("denied")})},
        {now() - std::chrono::minutes(1), LogLevel::info, app, LogCategory::ui, "bad \xff byte"},
    };
    EXPECT_EQ(exportUnifiedLog(24, sourceOf(entries)),
              header +
                  "[2026-01-01 12:04:05.250] [DEBUG] [compression] at the start\n"
                  "[2026-01-02 10:34:05.250] [NOTICE] [cli] two\nlines\n"
                  "[2026-01-02 12:04:05.245] [ERROR] [data] open <private> failed: denied\n"
                  "[2026-01-02 12:03:05.250] [INFO] [ui] bad \xef\xbf\xbd byte\n"
                  "\n# 合計 4 件\n");
}

TEST(LogExportTest, TimesFollowTheZoneAcrossItsTransitions) {
    // Berlin leaves winter time at 2026-03-29 01:00 UTC.
    const Clock::time_point change = Clock::time_point(std::chrono::seconds(1774746000));
    const std::string app = "com.quillhart.tolvane";
    LogExportSource source = sourceOf({
        {change - std::chrono::milliseconds(1), LogLevel::info, app, LogCategory::ui, "winter"},
        {change, LogLevel::info, app, LogCategory::ui, "summer"},
        {change - std::chrono::hours(1), LogLevel::info, app, LogCategory::ui, "recorded late"},
    });
    // One hour after the change is 02:00 UTC, which is 04:00 in summer time. The offset has to be
    // looked up for each time: one millisecond before the change still prints 01:59:59.999, the
    // change itself 03:00.
    source.now = [change] { return change + std::chrono::hours(1); };
    source.zone = QTimeZone("Europe/Berlin");
    const std::string text = exportUnifiedLog(24, source);
    EXPECT_NE(text.find("# 生成日時: 2026-03-29 04:00:00.000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[2026-03-29 01:59:59.999] [INFO] [ui] winter\n"
                        "[2026-03-29 03:00:00.000] [INFO] [ui] summer\n"
                        "[2026-03-29 01:00:00.000] [INFO] [ui] recorded late\n"),
              std::string::npos)
        << text;
}

// An exception from the entries callback reaches the caller, so a failed reading can't be taken
// for a log without entries.
TEST(LogExportTest, AFailingSourceThrows) {
    LogExportSource source = sourceOf({});
    source.entries = []() -> std::vector<LogEntry> { throw std::runtime_error("store closed"); };
    EXPECT_THROW((void)exportUnifiedLog(1, source), std::runtime_error);
}

// Below one hour the caption counts minutes (0.25 gives 15), and whole multiples of 24 become days
// (48 gives 2). Other values stay in hours, as 36 does.
TEST(LogExportTest, CaptionsOfHours) {
    const std::vector<std::pair<double, QString>> cases = {
        {0.25, QStringLiteral("15 分")}, {0.5, QStringLiteral("30 分")},  {1, QStringLiteral("1 時間")},
        {24, QStringLiteral("1 日")},    {36, QStringLiteral("36 時間")}, {48, QStringLiteral("2 日")},
        {168, QStringLiteral("7 日")},
    };
    for (const auto& [h, caption] : cases) {
        EXPECT_EQ(logExportRangeCaption(h), caption) << h;
    }
    const std::string week = exportUnifiedLog(hours(LogExportRange::lastWeek), sourceOf({}));
    EXPECT_NE(week.find("# 範囲: 過去 7 日\n"), std::string::npos);
}

// The label of a range is separate from the caption in the export: lastDay reads as 24 hours here
// but as one day in the header. An unknown raw value gives nullopt, not a default range. The file
// name drops the milliseconds.
TEST(LogExportTest, RangesAndFileName) {
    EXPECT_EQ(label(LogExportRange::lastDay), QStringLiteral("過去 24 時間"));
    EXPECT_EQ(logExportRangeFromRaw(u"7d"), LogExportRange::lastWeek);
    EXPECT_EQ(logExportRangeFromRaw(u"1d"), std::nullopt);
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1767323045250, QTimeZone(9 * 3600));
    EXPECT_EQ(logExportFileName(date), QStringLiteral("Brisma-log-20260102-120405.txt"));
}

}  // namespace
}  // namespace tolvane::views
