/*
 * Reads the history limits from the settings and turns whatever is stored there into usable
 * numbers, so callers need no checks of their own.
 */
#include "operations/HistoryRetention.h"

#include <QSettings>
#include <QString>

#include <algorithm>

namespace tolvane::operations {

namespace {

std::int64_t storedValue(const QSettings& settings, const char* key, std::int64_t fallback, std::int64_t lowest,
                         std::int64_t highest) {
    const QVariant value = settings.value(QString::fromLatin1(key));
    if (!value.isValid()) {
        return fallback;
    }
    bool ok = false;
    // Going through text accepts numbers stored either as integers or as strings, with spaces
    // around them.
    const qlonglong number = value.toString().trimmed().toLongLong(&ok);
    if (!ok || number <= 0) {
        return fallback;
    }
    // Unusable values fall back, but positive ones are clamped: 900 days becomes 365, while 0 or
    // "abc" gives the default.
    return std::clamp<std::int64_t>(number, lowest, highest);
}

}  // namespace

HistoryRetention HistoryRetention::read(const QSettings& settings) {
    HistoryRetention retention;
    retention.days = storedValue(settings, "logRetentionDays", defaultDays, 1, 365);
    retention.maxCount = storedValue(settings, "logRetentionMaxCount", defaultMaxCount, 100, 100000);
    return retention;
}

}  // namespace tolvane::operations
