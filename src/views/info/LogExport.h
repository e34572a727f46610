#pragma once
// The export of this process's own log entries as a plain UTF-8 text file,
// for problem reports: the ranges offered, the text, its caption and the
// proposed file name.
//
// Only this process's entries exist to export: the in-process store keeps
// the newest entries of the current run and nothing of earlier runs.

#include "support/Log.h"

#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QTimeZone>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tolvane::views {

enum class LogExportRange { lastHour, lastDay, lastWeek };
inline constexpr std::array allLogExportRanges{LogExportRange::lastHour, LogExportRange::lastDay,
                                               LogExportRange::lastWeek};

[[nodiscard]] QString rawValue(LogExportRange range);
[[nodiscard]] QString label(LogExportRange range);
[[nodiscard]] double hours(LogExportRange range);
[[nodiscard]] std::optional<LogExportRange> logExportRangeFromRaw(QStringView raw);

// Where the export reads from; every part can be replaced (tests).
struct LogExportSource {
    // This process's entries, oldest first. May throw.
    std::function<std::vector<support::LogEntry>()> entries = [] { return support::logEntries(); };
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
    QTimeZone zone = QTimeZone::systemTimeZone();
    std::string subsystem = support::logSubsystem();
    QString productName = QStringLiteral("Brisma");
};

// The whole exported text: the header, one line per entry of `source.subsystem`
// recorded at or after now − hours, in recording order, and the total (or
// "(該当ログなし)"). Always valid UTF-8. Throws what `source.entries` throws.
// Any thread.
[[nodiscard]] std::string exportUnifiedLog(double hours, const LogExportSource& source = {});

// "N 分" below one hour, "N 時間" when not whole days, else "N 日".
[[nodiscard]] QString logExportRangeCaption(double hours);

// "Brisma-log-yyyyMMdd-HHmmss.txt" in the time zone of `date`.
[[nodiscard]] QString logExportFileName(const QDateTime& date);

// The export's own level names ("DEBUG", "INFO", "NOTICE", "ERROR").
[[nodiscard]] std::string_view exportLevelName(support::LogLevel level);

}  // namespace tolvane::views
