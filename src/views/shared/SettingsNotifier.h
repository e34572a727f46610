#pragma once

#include <QObject>
#include <QVariant>

namespace tolvane::views {

// QSettings has no change signal. Every window that writes a setting another
// window shows goes through this one in-process notifier, which stores the
// value, syncs the file and announces the key. GUI thread only.
class SettingsNotifier final : public QObject {
    Q_OBJECT
public:
    static SettingsNotifier& instance();

    // Stores `value` under `key` in the application's QSettings and emits
    // `changed(key)` when the stored value differs from the one before.
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);

signals:
    void changed(const QString& key);

private:
    SettingsNotifier() = default;
};

}  // namespace tolvane::views
