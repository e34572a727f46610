/*
 * Reads single settings entries and replaces missing ones with defaults. Whole numbers share
 * storedInteger(), while the status check is left to the fetcher's own rule.
 */
#include "views/info/SettingsReading.h"

#include "gate/StatusListFetcher.h"
#include "gate/UserDefaults.h"

#include <QSettings>

namespace tolvane::views {

bool isStatusCheckEnabled() {
    return gate::StatusListFetcher::isEnabled(gate::UserDefaults::standard());
}

bool isReminderEnabled(const QSettings& settings) {
    return settings.value(QString::fromLatin1(reminderEnabledKey), true).toBool();
}

std::int64_t registeredItemCount(const QSettings& settings) {
    return storedInteger(settings, QString::fromLatin1(registeredItemCountKey), 0);
}

std::int64_t storedInteger(const QSettings& settings, const QString& key, std::int64_t fallback) {
    const QVariant value = settings.value(key);
    if (!value.isValid()) {
        return fallback;
    }
    bool isNumber = false;
    // Going through text treats a number stored as text and one stored as a number alike; "12.5"
    // or a value beyond 64 bits gives the fallback.
    const qlonglong number = value.toString().trimmed().toLongLong(&isNumber);
    return isNumber ? number : fallback;
}

}  // namespace tolvane::views
