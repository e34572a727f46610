#pragma once
// The notification tab's logic: the monthly-reminder setting, the shown
// permission state and the reschedule that follows each change of the
// setting. QtCore only; GUI thread only.
//
// Reschedules run one at a time, in the order of the changes, and each reads
// the setting when it starts, so after the last one the pending reminder
// matches the final setting even when the notification service answers
// late and the user flips the toggle meanwhile.

#include "app/NotificationScheduler.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>

namespace tolvane::views {

class NotificationSettingsModel final : public QObject {
    Q_OBJECT
public:
    // One reschedule of the reminder. `done` is called exactly once, on the
    // GUI thread, when it has finished (possibly before the step returns).
    using RescheduleStep = std::function<void(bool enabled, std::int64_t count, std::function<void()> done)>;

    // `center` answers the permission state; null leaves it undetermined.
    // Both must outlive the model.
    NotificationSettingsModel(app::UserNotificationCenter* center, RescheduleStep reschedule,
                              QObject* parent = nullptr);
    // The step of the session's scheduler, finishing before it returns.
    [[nodiscard]] static RescheduleStep schedulerStep(app::NotificationScheduler& scheduler);

    [[nodiscard]] app::AuthorizationStatus authStatus() const { return m_authStatus; }
    // "未確認", "拒否", "許可済み", "暫定許可", "一時"; "不明" for anything else.
    [[nodiscard]] static QString authorizationText(app::AuthorizationStatus status);
    // The explanation and the settings button are shown only when refused.
    [[nodiscard]] bool showsDeniedHelp() const { return m_authStatus == app::AuthorizationStatus::denied; }
    [[nodiscard]] static QString deniedExplanation();
    // The alert's line when "システム設定を開く" finds no settings program.
    [[nodiscard]] static QString settingsProgramMissing();

    // "weeklyReminderEnabled" as the rest of the application reads it.
    [[nodiscard]] static bool isEnabled();
    // Stores the setting (announcing it to every window) and reschedules.
    void setEnabled(bool enabled);

    // Asks the service for the permission state and shows it.
    void refreshAuthorizationStatus();
    // Refresh, reschedule with the stored setting and item count, refresh
    // again; queued behind a reschedule that has not finished.
    void applyReminderSetting();
    [[nodiscard]] bool isRescheduling() const { return m_running; }

signals:
    void authStatusChanged();

private:
    void runNext();

    app::UserNotificationCenter* m_center;
    RescheduleStep m_reschedule;
    app::AuthorizationStatus m_authStatus = app::AuthorizationStatus::notDetermined;
    int m_queued = 0;
    bool m_running = false;
};

}  // namespace tolvane::views
