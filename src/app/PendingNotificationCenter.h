#pragma once
// A user-notification center for desktops whose notification service cannot
// schedule: the pending requests (identifier, fire date, content) are kept
// here, in a settings file of their own, and shown through a presenter when
// they fall due, while the application runs or at its next start.
//
// Authorization is "authorized" while the presenter can reach a
// notification server and "denied" otherwise; the user is never asked.
// GUI thread only.

#include "app/NotificationScheduler.h"

#include <QObject>
#include <QSettings>
#include <QTimer>

#include <functional>
#include <memory>

namespace tolvane::app {

// Shows one notification now.
class NotificationPresenter {
public:
    virtual ~NotificationPresenter() = default;
    [[nodiscard]] virtual bool isAvailable() = 0;
    // An error text when the notification could not be shown.
    [[nodiscard]] virtual std::optional<QString> present(const NotificationContent& content) = 0;
};

class PendingNotificationCenter final : public QObject, public UserNotificationCenter {
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;

    // `store` holds the pending requests (owned); `presenter` must outlive
    // the center. Requests already due are delivered by `deliverDue()`,
    // which the owner calls at start, before anything reschedules (a
    // reschedule removes the pending request, due or not).
    PendingNotificationCenter(std::unique_ptr<QSettings> store, NotificationPresenter& presenter,
                              Clock clock = &QDateTime::currentDateTimeUtc, QObject* parent = nullptr);

    void removePendingRequests(const QString& identifier) override;
    [[nodiscard]] AuthorizationStatus authorizationStatus() override;
    [[nodiscard]] AuthorizationAnswer requestAuthorization() override;
    [[nodiscard]] std::optional<QString> add(const NotificationRequest& request) override;

    struct Pending {
        QString identifier;
        QDateTime fireDate;
        NotificationContent content;
    };
    [[nodiscard]] std::vector<Pending> pendingRequests() const;

    // Presents and forgets every request whose fire date has come, then
    // arms the timer for the next one.
    void deliverDue();

private:
    void armTimer();

    std::unique_ptr<QSettings> m_store;
    NotificationPresenter& m_presenter;
    Clock m_clock;
    QTimer m_timer;
};

}  // namespace tolvane::app
