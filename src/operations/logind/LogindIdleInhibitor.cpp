/*
 * Takes an idle lock from logind with one blocking D-Bus call and hands it back as an object that
 * owns a descriptor. Each call opens its own bus connection and closes it before returning; the
 * lock outlives it because it hangs on the descriptor alone. Every failure returns null, so a run
 * goes on without the lock.
 */
#include "operations/logind/LogindIdleInhibitor.h"

#include "support/Log.h"
#include "support/UniqueFd.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>

#include <atomic>
#include <utility>

namespace tolvane::operations {

namespace {

std::atomic<bool> failureLogged{false};

void logFailureOnce(const QString& why) {
    // exchange returns the old value, so of several threads failing at once exactly one logs.
    if (!failureLogged.exchange(true)) {
        support::uiLog.notice("idle sleep is not held off during runs: %{public}s", why.toStdString());
    }
}

class LogindInhibition final : public IdleInhibition {
public:
    explicit LogindInhibition(support::UniqueFd fd) : m_fd(std::move(fd)) {}

private:
    // logind releases the lock when the last copy of this descriptor closes.
    support::UniqueFd m_fd;
};

}  // namespace

LogindIdleInhibitor::LogindIdleInhibitor(QString busAddress, std::chrono::milliseconds timeout)
    : m_busAddress(std::move(busAddress)), m_timeout(timeout) {}

std::unique_ptr<IdleInhibition> LogindIdleInhibitor::inhibit(const QString& reason) {
    const bool privateBus = !m_busAddress.isEmpty();
    // A connection of our own per call: the calling thread has no event
    // loop, and a blocking call needs none.
    static std::atomic<unsigned> serial{0};
    // Qt hands back an existing connection when a name is used again, so the counter keeps
    // concurrent calls from sharing, and closing, one another's.
    const QString name = QStringLiteral("tolvane-inhibit-%1").arg(serial.fetch_add(1));
    QDBusConnection bus = privateBus ? QDBusConnection::connectToBus(m_busAddress, name)
                                     : QDBusConnection::connectToBus(QDBusConnection::SystemBus, name);
    // Its destructor disconnects on every return path below, including the failed connection.
    struct Disconnect {
        QString name;
        ~Disconnect() { QDBusConnection::disconnectFromBus(name); }
    } disconnect{name};
    if (!bus.isConnected()) {
        logFailureOnce(QStringLiteral("no bus: ") + bus.lastError().message());
        return nullptr;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("idle") << QStringLiteral("Brisma") << reason << QStringLiteral("block");
    const QDBusMessage reply = bus.call(call, QDBus::Block, static_cast<int>(m_timeout.count()));
    // The count is checked here because constFirst below needs an argument to exist.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) {
        logFailureOnce(reply.errorMessage().isEmpty() ? QStringLiteral("unexpected reply") : reply.errorMessage());
        return nullptr;
    }
    // An argument of another type casts to a default descriptor, which isValid then rejects.
    const auto descriptor = qvariant_cast<QDBusUnixFileDescriptor>(reply.arguments().constFirst());
    if (!descriptor.isValid()) {
        logFailureOnce(QStringLiteral("no descriptor in the reply"));
        return nullptr;
    }
    // The reply's own copy closes with it; ours is held for the run.
    support::UniqueFd held(::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 0));
    if (!held) {
        logFailureOnce(QStringLiteral("descriptor could not be kept"));
        return nullptr;
    }
    return std::make_unique<LogindInhibition>(std::move(held));
}

}  // namespace tolvane::operations
