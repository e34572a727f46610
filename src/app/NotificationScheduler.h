#pragma once
// The 30-day reminder notification.
//
// `NotificationScheduler` keeps at most one reminder pending under a fixed
// identifier: every reschedule removes it and, when reminders are on, items
// are registered and notifications are permitted, adds a new one that fires
// `reminderInterval` seconds later. The platform's notification service sits
// behind `UserNotificationCenter` so that tests can use a fake.
//
// GUI thread only. The center's calls return when the service has answered.

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>

namespace tolvane::app {

enum class AuthorizationStatus { notDetermined, denied, authorized, provisional, ephemeral };

struct NotificationContent {
    QString title;
    QString body;
    bool playsSound = false;
    friend bool operator==(const NotificationContent&, const NotificationContent&) = default;
};

struct NotificationRequest {
    QString identifier;
    NotificationContent content;
    double timeInterval = 0;  // seconds after the request is added
    bool repeats = false;
    friend bool operator==(const NotificationRequest&, const NotificationRequest&) = default;
};

// The platform's user-notification service.
class UserNotificationCenter {
public:
    virtual ~UserNotificationCenter() = default;
    // Removes pending (not delivered) requests; the outcome is not reported.
    virtual void removePendingRequests(const QString& identifier) = 0;
    // The current authorization state, without asking the user.
    [[nodiscard]] virtual AuthorizationStatus authorizationStatus() = 0;
    // Asks the user for alert, sound and badge permission: granted or not,
    // or the text of the error that stopped the request.
    struct AuthorizationAnswer {
        bool granted = false;
        std::optional<QString> error;
    };
    [[nodiscard]] virtual AuthorizationAnswer requestAuthorization() = 0;
    // Adds (or replaces, by identifier) a pending request; an error text on failure.
    [[nodiscard]] virtual std::optional<QString> add(const NotificationRequest& request) = 0;
};

class NotificationScheduler {
public:
    static constexpr double defaultReminderInterval = 2'592'000.0;  // 30 days
    static inline const QString reminderIdentifier = QStringLiteral("com.quillhart.tolvane.weekly-reminder");

    explicit NotificationScheduler(UserNotificationCenter& center, double reminderInterval = defaultReminderInterval);

    [[nodiscard]] double reminderInterval() const { return m_reminderInterval; }

    // `enabled` is "weeklyReminderEnabled"; `count` the number of registered items.
    void reschedule(bool enabled, std::int64_t count);
    // The state, asking the user first when it is not determined yet.
    [[nodiscard]] AuthorizationStatus authorizationStatus();
    void schedule(std::int64_t count);

    // "登録済み <count> 件の圧縮ステータスを確認しませんか？"
    [[nodiscard]] static QString reminderBody(std::int64_t count);

private:
    UserNotificationCenter& m_center;
    double m_reminderInterval;
};

}  // namespace tolvane::app
