#pragma once
// How the settings window reads the entries it shows, each the same way as
// the part of the application that acts on it, so the window never shows a
// state the application does not have.

#include <QString>

#include <cstdint>

class QSettings;

namespace tolvane::views {

inline constexpr const char* statusCheckEnabledKey = "statusCheckEnabled";
inline constexpr const char* reminderEnabledKey = "weeklyReminderEnabled";
inline constexpr const char* registeredItemCountKey = "registeredItemCountCache";

// Whether the stop list and the latest version are fetched, read by the
// fetcher's own rule (only a stored "off" turns it off). Reads the
// application's standard settings.
[[nodiscard]] bool isStatusCheckEnabled();

// "weeklyReminderEnabled" as the main window reads it: QVariant's boolean
// reading with true when nothing is stored (so INI texts "false", "0" and ""
// are off).
[[nodiscard]] bool isReminderEnabled(const QSettings& settings);

// "registeredItemCountCache": the stored whole number, 0 when missing or not
// a whole number.
[[nodiscard]] std::int64_t registeredItemCount(const QSettings& settings);

// A stored whole number (surrounding blanks allowed), or `fallback` when the
// entry is missing or holds anything else.
[[nodiscard]] std::int64_t storedInteger(const QSettings& settings, const QString& key, std::int64_t fallback);

}  // namespace tolvane::views
