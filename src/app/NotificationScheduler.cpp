/*
 * Turns the reminder setting and the item count into at most one pending request at the center. A
 * reschedule clears the old request, then settles the authorization, which may prompt the user,
 * and only then adds a new one. Failures of the prompt or of the add go to the log and not to the
 * caller.
 */
#include "app/NotificationScheduler.h"

#include "support/Log.h"

namespace tolvane::app {

using support::notificationsLog;

NotificationScheduler::NotificationScheduler(UserNotificationCenter& center, double reminderInterval)
    : m_center(center), m_reminderInterval(reminderInterval) {}

void NotificationScheduler::reschedule(bool enabled, std::int64_t count) {
    // Comes before the checks, so that switching reminders off, reaching zero items or losing
    // permission also cancels a reminder that is already pending.
    m_center.removePendingRequests(reminderIdentifier);
    if (!enabled || count <= 0) {
        return;
    }
    const AuthorizationStatus status = authorizationStatus();
    if (status == AuthorizationStatus::authorized || status == AuthorizationStatus::provisional) {
        schedule(count);
    }
}

AuthorizationStatus NotificationScheduler::authorizationStatus() {
    const AuthorizationStatus current = m_center.authorizationStatus();
    if (current != AuthorizationStatus::notDetermined) {
        return current;
    }
    const auto answer = m_center.requestAuthorization();
    // Nothing is remembered here: after an error the next reschedule asks again if the center
    // still reports notDetermined.
    if (answer.error) {
        notificationsLog.error("authorization request failed: %{public}s", answer.error->toStdString());
        return AuthorizationStatus::denied;
    }
    return answer.granted ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
}

void NotificationScheduler::schedule(std::int64_t count) {
    NotificationRequest request;
    request.identifier = reminderIdentifier;
    request.content.title = QStringLiteral("Brisma");
    request.content.body = reminderBody(count);
    request.content.playsSound = false;
    // Counted from the add, so each reschedule restarts the interval: with the default, a call on
    // day 10 moves the reminder to day 40.
    request.timeInterval = m_reminderInterval;
    request.repeats = false;
    if (const auto error = m_center.add(request)) {
        notificationsLog.error("schedule reminder failed: %{public}s", error->toStdString());
    }
}

QString NotificationScheduler::reminderBody(std::int64_t count) {
    return QStringLiteral("登録済み %1 件の圧縮ステータスを確認しませんか？").arg(static_cast<qlonglong>(count));
}

}  // namespace tolvane::app
