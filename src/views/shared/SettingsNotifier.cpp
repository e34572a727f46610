/*
 * Writes settings and signals changes, checking the old state first because the write replaces it.
 */
#include "views/shared/SettingsNotifier.h"

#include <QSettings>

namespace tolvane::views {

SettingsNotifier& SettingsNotifier::instance() {
    static SettingsNotifier notifier;
    return notifier;
}

void SettingsNotifier::setValue(const QString& key, const QVariant& value) {
    QSettings settings;
    const bool differs = !settings.contains(key) || settings.value(key) != value;
    settings.setValue(key, value);
    settings.sync();
    // The signal follows sync(), so a listener that reads the setting back finds the new value.
    if (differs)
        emit changed(key);
}

void SettingsNotifier::remove(const QString& key) {
    QSettings settings;
    const bool existed = settings.contains(key);
    settings.remove(key);
    settings.sync();
    if (existed)
        emit changed(key);
}

}  // namespace tolvane::views
