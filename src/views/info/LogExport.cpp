#include "views/info/LogExport.h"

#include "support/Utf8Text.h"

#include <cmath>

namespace tolvane::views {

namespace {

std::string entryTime(std::chrono::system_clock::time_point time, const QTimeZone& zone) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms, zone).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString();
}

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
    const auto now = source.now();
    const auto start = now - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                 std::chrono::duration<double>(hours * 3600));

    std::string text;
    text.reserve(512 + entries.size() * 120);
    text += "# " + source.productName.toStdString() + " ログエクスポート\n";
    text += "# 生成日時: " + entryTime(now, source.zone) + "\n";
    text += "# 範囲: 過去 " + logExportRangeCaption(hours).toStdString() + "\n";
    text += "# subsystem: " + support::validUtf8(source.subsystem) + "\n";
    text += "# 注意: パス等の機微情報は <private> としてマスクされる場合があります。\n";
    text += "\n";
    std::size_t count = 0;
    for (const support::LogEntry& entry : entries) {
        if (entry.subsystem != source.subsystem || entry.time < start) {
            continue;
        }
        text += '[';
        text += entryTime(entry.time, source.zone);
        text += "] [";
        text += exportLevelName(entry.level);
        text += "] [";
        text += support::categoryName(entry.category);
        text += "] ";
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
