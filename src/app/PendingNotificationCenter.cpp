/*
 * Keeps pending requests as groups in a settings file and shows them when a single-shot timer
 * finds them due. The settings file is the only record: a removal or a successful add is synced
 * and then followed by armTimer, which reads all requests again to find the nearest date. The
 * timer leads to deliverDue, which removes and presents what is due and arms the timer once more.
 */
#include "app/PendingNotificationCenter.h"

#include "support/Log.h"

#include <algorithm>
#include <chrono>

namespace tolvane::app {

using support::notificationsLog;

namespace {

// Timers are re-armed at least hourly: QTimer intervals are limited to
// about 24 days, and wall-clock dates jump across a suspend.
constexpr qint64 maxTimerMs = 60 * 60 * 1000;

// Hex of the UTF-8 bytes holds no separator and differs for different identifiers: "a/b" becomes
// "pending/612f62", one group instead of two nested ones.
QString groupFor(const QString& identifier) {
    // Identifiers are reverse-DNS texts; QSettings treats "/" as a separator.
    return QStringLiteral("pending/") + QString::fromLatin1(identifier.toUtf8().toHex());
}

}  // namespace

PendingNotificationCenter::PendingNotificationCenter(std::unique_ptr<QSettings> store, NotificationPresenter& presenter,
                                                     Clock clock, QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_presenter(presenter), m_clock(std::move(clock)) {
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &PendingNotificationCenter::deliverDue);
}

void PendingNotificationCenter::removePendingRequests(const QString& identifier) {
    m_store->remove(groupFor(identifier));
    m_store->sync();
    // The timer may have been set for the request just removed, so it is worked out again from
    // what is left.
    armTimer();
}

AuthorizationStatus PendingNotificationCenter::authorizationStatus() {
    return m_presenter.isAvailable() ? AuthorizationStatus::authorized : AuthorizationStatus::denied;
}

UserNotificationCenter::AuthorizationAnswer PendingNotificationCenter::requestAuthorization() {
    return {m_presenter.isAvailable(), std::nullopt};
}

std::optional<QString> PendingNotificationCenter::add(const NotificationRequest& request) {
    // Needs 64 bits: 30 days are 2,592,000,000 ms, more than a 32-bit int can hold.
    const auto delayMs = static_cast<qint64>(request.timeInterval * 1000.0);
    m_store->beginGroup(groupFor(request.identifier));
    m_store->setValue(QStringLiteral("identifier"), request.identifier);
    // Stored as an absolute UTC date, so the time the application is closed counts towards the
    // delay and a change of time zone does not shift it.
    m_store->setValue(QStringLiteral("fireDate"), m_clock().addMSecs(delayMs).toUTC().toString(Qt::ISODateWithMs));
    m_store->setValue(QStringLiteral("title"), request.content.title);
    m_store->setValue(QStringLiteral("body"), request.content.body);
    m_store->setValue(QStringLiteral("playsSound"), request.content.playsSound);
    m_store->endGroup();
    // Writes the file now, so that a failed write shows in the status checked next and can still
    // be reported to the caller.
    m_store->sync();
    if (m_store->status() != QSettings::NoError) {
        return QStringLiteral("the pending notification could not be stored");
    }
    armTimer();
    return std::nullopt;
}

std::vector<PendingNotificationCenter::Pending> PendingNotificationCenter::pendingRequests() const {
    std::vector<Pending> result;
    // The current group is state of the shared store, even though this method is const. Each
    // beginGroup needs its endGroup, or later keys and removals would resolve below the wrong
    // group.
    m_store->beginGroup(QStringLiteral("pending"));
    const QStringList groups = m_store->childGroups();
    for (const QString& group : groups) {
        m_store->beginGroup(group);
        Pending pending;
        pending.identifier = m_store->value(QStringLiteral("identifier")).toString();
        // Missing or unreadable text gives an invalid date, which both deliverDue and armTimer
        // treat as due at once.
        pending.fireDate =
            QDateTime::fromString(m_store->value(QStringLiteral("fireDate")).toString(), Qt::ISODateWithMs);
        pending.content.title = m_store->value(QStringLiteral("title")).toString();
        pending.content.body = m_store->value(QStringLiteral("body")).toString();
        pending.content.playsSound = m_store->value(QStringLiteral("playsSound")).toBool();
        m_store->endGroup();
        result.push_back(std::move(pending));
    }
    m_store->endGroup();
    return result;
}

void PendingNotificationCenter::deliverDue() {
    const QDateTime now = m_clock();
    // The loop walks a list read beforehand, so removing groups from the store inside it does not
    // disturb the iteration.
    for (const Pending& pending : pendingRequests()) {
        // A damaged entry has no valid date; it is shown now rather than kept forever.
        if (pending.fireDate.isValid() && pending.fireDate > now) {
            continue;
        }
        // Forgotten before it is shown: when the presenter reports an error, the request is not
        // put back for another try.
        m_store->remove(groupFor(pending.identifier));
        m_store->sync();
        if (const auto error = m_presenter.present(pending.content)) {
            notificationsLog.error("deliver reminder failed: %{public}s", error->toStdString());
        }
    }
    armTimer();
}

void PendingNotificationCenter::armTimer() {
    m_timer.stop();
    std::optional<qint64> nearestMs;
    const QDateTime now = m_clock();
    for (const Pending& pending : pendingRequests()) {
        const qint64 ms = pending.fireDate.isValid() ? std::max<qint64>(0, now.msecsTo(pending.fireDate)) : 0;
        nearestMs = nearestMs ? std::min(*nearestMs, ms) : ms;
    }
    if (nearestMs) {
        // The cap also keeps the cast to int in range. A request 30 days away starts the timer
        // with 3,600,000 ms; deliverDue then finds nothing due and arms it again, hour by hour,
        // until for example 600,000 ms remain and are used as they are.
        m_timer.start(static_cast<int>(std::min(*nearestMs, maxTimerMs)));
    }
}

}  // namespace tolvane::app
