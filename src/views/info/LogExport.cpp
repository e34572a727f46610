/*
 * Builds the text of a log export and the captions and names around it. exportUnifiedLog takes the
 * entries from its source, keeps those of one subsystem that are recent enough, and writes a
 * header, one line per kept entry and a closing count. A local clock helper turns instants into
 * zone time and remembers the zone's offset between calls, so it holds state and belongs to one
 * export. The range functions map an offered range to a raw key, a label and a number of hours.
 */
#include "views/info/LogExport.h"

#include "support/Utf8Text.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace tolvane::views {

namespace {

// Local times of one zone as "yyyy-MM-dd HH:mm:ss.SSS". Asking the zone for
// every entry is what makes a long export slow, so its offset is kept from
// the instant it was asked for until the zone's next transition.
class EntryClock {
public:
    explicit EntryClock(QTimeZone zone) : m_zone(std::move(zone)) {}

    // Reuses the cached offset while the instant lies from m_validFrom up to, but not including,
    // m_validUntil. An instant before that span asks the zone again too, since nothing is known
    // about transitions before the one last asked for.
    std::string text(std::chrono::system_clock::time_point time) {
        const std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
        if (ms < m_validFrom || ms >= m_validUntil) {
            const QDateTime utc = QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc());
            m_offsetMs = std::int64_t{m_zone.offsetFromUtc(utc)} * 1000;
            m_validFrom = ms;
            const QTimeZone::OffsetData next = m_zone.nextTransition(utc);
            m_validUntil =
                next.atUtc.isValid() ? next.atUtc.toMSecsSinceEpoch() : std::numeric_limits<std::int64_t>::max();
        }
        using namespace std::chrono;
        // The offset is added to the UTC count so that the calendar types, which know no zone
        // here, yield local fields: 0 ms with an offset of 32400000 gives 09:00:00.000.
        const sys_time<milliseconds> local{milliseconds(ms + m_offsetMs)};
        // Rounding down, not towards zero, keeps instants before the epoch on the right day: -1 ms
        // becomes 23:59:59.999 of the day before.
        const sys_days day = floor<days>(local);
        const year_month_day date{day};
        const hh_mm_ss timeOfDay{local - day};
        std::array<char, 32> buffer{};
        const int length = std::snprintf(
            buffer.data(), buffer.size(), "%04d-%02u-%02u %02d:%02d:%02d.%03d", static_cast<int>(date.year()),
            static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
            static_cast<int>(timeOfDay.hours().count()), static_cast<int>(timeOfDay.minutes().count()),
            static_cast<int>(timeOfDay.seconds().count()), static_cast<int>(timeOfDay.subseconds().count()));
        // snprintf reports a failure as a negative length, which becomes an empty text here.
        return {buffer.data(), static_cast<std::size_t>(std::max(length, 0))};
    }

private:
    QTimeZone m_zone;
    std::int64_t m_offsetMs = 0;
    // The span starts out empty, from the largest value to the smallest, so the first call asks
    // the zone.
    std::int64_t m_validFrom = std::numeric_limits<std::int64_t>::max();
    std::int64_t m_validUntil = std::numeric_limits<std::int64_t>::min();
};

}  // namespace

QString rawValue(LogExportRange range) {
    switch (range) {
    case LogExportRange::lastHour: return QStringLiteral("1h");
    case LogExportRange::lastDay: return QStringLiteral("24h");
    case LogExportRange::lastWeek: return QStringLiteral("7d");
    }
    return {};
}

QString label(LogExportRange range) {
    switch (range) {
    case LogExportRange::lastHour: return QStringLiteral("過去 1 時間");
    case LogExportRange::lastDay: return QStringLiteral("過去 24 時間");
    case LogExportRange::lastWeek: return QStringLiteral("過去 7 日間");
    }
    return {};
}

double hours(LogExportRange range) {
    switch (range) {
    case LogExportRange::lastHour: return 1;
    case LogExportRange::lastDay: return 24;
    case LogExportRange::lastWeek: return 168;
    }
    return 0;
}

// Goes through the offered ranges, so a new enumerator is found only once it is listed in
// allLogExportRanges as well.
std::optional<LogExportRange> logExportRangeFromRaw(QStringView raw) {
    for (const LogExportRange range : allLogExportRanges) {
        if (rawValue(range) == raw) {
            return range;
        }
    }
    return std::nullopt;
}

std::string_view exportLevelName(support::LogLevel level) {
    switch (level) {
    case support::LogLevel::debug: return "DEBUG";
    case support::LogLevel::info: return "INFO";
    case support::LogLevel::notice: return "NOTICE";
    case support::LogLevel::error: return "ERROR";
    }
    return "?";
}

// Examples: 0.5 gives "30 分", 1 gives "1 時間", 24 gives "1 日" and 168 gives "7 日".
QString logExportRangeCaption(double hours) {
    if (hours < 1) {
        return QString::number(static_cast<long long>(std::round(hours * 60))) + QStringLiteral(" 分");
    }
    if (std::fmod(hours, 24) != 0) {
        return QString::number(static_cast<long long>(hours)) + QStringLiteral(" 時間");
    }
    return QString::number(static_cast<long long>(hours / 24)) + QStringLiteral(" 日");
}

QString logExportFileName(const QDateTime& date) {
    return QStringLiteral("Brisma-log-") + date.toString(QStringLiteral("yyyyMMdd-HHmmss")) + QStringLiteral(".txt");
}

std::string exportUnifiedLog(double hours, const LogExportSource& source) {
    const std::vector<support::LogEntry> entries = source.entries();
    // Read once, after the entries were fetched, so the time in the header and the lower limit
    // come from the same instant.
    const auto now = source.now();
    const auto start = now - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                 std::chrono::duration<double>(hours * 3600));

    // The header formats now first. The first older entry then lies before m_validFrom and makes
    // the clock ask once more; later entries in ascending order reuse that offset up to the next
    // transition.
    EntryClock times(source.zone);
    std::string text;
    text.reserve(512 + entries.size() * 120);
    text += "# " + source.productName.toStdString() + " ログエクスポート\n";
    text += "# 生成日時: " + times.text(now) + "\n";
    text += "# 範囲: 過去 " + logExportRangeCaption(hours).toStdString() + "\n";
    text += "# subsystem: " + support::validUtf8(source.subsystem) + "\n";
    text += "# 注意: パス等の機微情報は <private> としてマスクされる場合があります。\n";
    text += "\n";
    std::size_t count = 0;
    for (const support::LogEntry& entry : entries) {
        // An entry recorded exactly at start is kept.
        if (entry.subsystem != source.subsystem || entry.time < start) {
            continue;
        }
        text += '[';
        text += times.text(entry.time);
        text += "] [";
        text += exportLevelName(entry.level);
        text += "] [";
        text += support::categoryName(entry.category);
        text += "] ";
        // The message is free text, so it passes through validUtf8 to keep the whole export valid
        // UTF-8.
        text += support::validUtf8(entry.message);
        text += '\n';
        ++count;
    }
    if (count > 0) {
        text += "\n# 合計 " + std::to_string(count) + " 件\n";
    } else {
        text += "(該当ログなし)\n";
    }
    return text;
}

}  // namespace tolvane::views
