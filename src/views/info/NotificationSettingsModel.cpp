/*
 * Applies the reminder setting through reschedule steps that may finish at once or later. A change
 * is stored first and then counted as a request, and runNext() works off the requests, reading the
 * stored values afresh for each. m_queued and m_running carry the state between the loop and the
 * completion callback without a lock, so both have to stay on one thread.
 */
#include "views/info/NotificationSettingsModel.h"

#include "views/info/SettingsReading.h"
#include "views/shared/SettingsNotifier.h"

#include <QPointer>
#include <QSettings>

#include <memory>

namespace tolvane::views {

using app::AuthorizationStatus;

NotificationSettingsModel::NotificationSettingsModel(app::UserNotificationCenter* center, RescheduleStep reschedule,
                                                     QObject* parent)
    : QObject(parent), m_center(center), m_reschedule(std::move(reschedule)) {}

// The scheduler's work is complete when reschedule() returns, so `done` runs inside the step and
// runNext() carries on in its own loop.
NotificationSettingsModel::RescheduleStep NotificationSettingsModel::schedulerStep(
    app::NotificationScheduler& scheduler) {
    return [&scheduler](bool enabled, std::int64_t count, const std::function<void()>& done) {
        scheduler.reschedule(enabled, count);
        done();
    };
}

QString NotificationSettingsModel::authorizationText(AuthorizationStatus status) {
    switch (status) {
    case AuthorizationStatus::notDetermined: return QStringLiteral("未確認");
    case AuthorizationStatus::denied: return QStringLiteral("拒否");
    case AuthorizationStatus::authorized: return QStringLiteral("許可済み");
    case AuthorizationStatus::provisional: return QStringLiteral("暫定許可");
    case AuthorizationStatus::ephemeral: return QStringLiteral("一時");
    }
    return QStringLiteral("不明");
}

QString NotificationSettingsModel::settingsProgramMissing() {
    return QStringLiteral("システム設定を開けませんでした: 通知の設定を開くプログラム（gnome-control-center / "
                          "systemsettings / xfce4-notifyd-config）が見つかりません。");
}

QString NotificationSettingsModel::deniedExplanation() {
    return QStringLiteral("通知が拒否されています。システム設定 > 通知 > ") + QStringLiteral("Brisma") +
           QStringLiteral(" で許可してください。");
}

bool NotificationSettingsModel::isEnabled() {
    const QSettings settings;
    return isReminderEnabled(settings);
}

void NotificationSettingsModel::setEnabled(bool enabled) {
    // Stored before the request is made, because runNext() takes the value from the settings and
    // not from this argument.
    SettingsNotifier::instance().setValue(QString::fromLatin1(reminderEnabledKey), enabled);
    applyReminderSetting();
}

void NotificationSettingsModel::refreshAuthorizationStatus() {
    if (m_center == nullptr) {
        return;
    }
    const AuthorizationStatus status = m_center->authorizationStatus();
    if (status != m_authStatus) {
        m_authStatus = status;
        emit authStatusChanged();
    }
}

void NotificationSettingsModel::applyReminderSetting() {
    // Only the number of requests is kept. If the toggle goes off, on and off during a running
    // step, m_queued reaches 3 and the three later steps all read "off".
    ++m_queued;
    if (!m_running) {
        runNext();
    }
}

void NotificationSettingsModel::runNext() {
    // A loop rather than recursion: a step that finishes at once would
    // otherwise nest one call per queued change.
    while (m_queued > 0 && !m_running) {
        --m_queued;
        m_running = true;
        refreshAuthorizationStatus();
        const QSettings settings;
        const bool enabled = isReminderEnabled(settings);
        const std::int64_t count = registeredItemCount(settings);
        // Without a step the requests are still used up, each with just a refresh of the
        // permission state.
        if (!m_reschedule) {
            m_running = false;
            continue;
        }
        // The step may finish before it returns (the session's scheduler
        // does) or later (a service that answers late).
        struct Progress {
            bool insideStep = true;
            bool finished = false;
        };
        // Shared ownership, because a late callback runs after this stack frame has gone.
        const auto progress = std::make_shared<Progress>();
        m_reschedule(enabled, count, [self = QPointer(this), progress] {
            // A repeated call must not get further: it could clear m_running while a later step is
            // under way.
            if (progress->finished) {
                return;
            }
            progress->finished = true;
            // Inside the step, the loop below does the follow-up. After it, a null `self` means
            // that the model has been destroyed.
            if (progress->insideStep || !self) {
                return;
            }
            self->refreshAuthorizationStatus();
            self->m_running = false;
            self->runNext();
        });
        // From here on a callback counts as late. If none has come yet, m_running stays true, the
        // loop ends, and the callback restarts it.
        progress->insideStep = false;
        if (progress->finished) {
            refreshAuthorizationStatus();
            m_running = false;
        }
    }
}

}  // namespace tolvane::views
