/*
 * Shows notifications through blocking calls on the session bus. Availability is asked of the bus
 * itself, without contacting the notification server; presenting first asks the server for its
 * capabilities and then sends the notification. Each of these two server calls may wait five
 * seconds, so a server that does not answer can hold the calling thread for about ten.
 */
#include "app/notify/FreedesktopNotificationPresenter.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>

namespace tolvane::app {

namespace {

// Serves as both the bus name and the interface name in the calls below.
const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
constexpr int callTimeoutMs = 5000;

// Servers that advertise "body-markup" read the body as markup; our bodies
// are plain text, so the markup characters are escaped for them.
bool serverReadsMarkup(QDBusConnection& bus) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(serviceName, objectPath, serviceName, QStringLiteral("GetCapabilities"));
    const QDBusReply<QStringList> reply = bus.call(call, QDBus::Block, callTimeoutMs);
    // An error or a timeout counts as no markup, so the body is then sent unescaped.
    return reply.isValid() && reply.value().contains(QStringLiteral("body-markup"));
}

}  // namespace

bool FreedesktopNotificationPresenter::isAvailable() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) {
        return false;
    }
    const QDBusReply<bool> registered = bus.interface()->isServiceRegistered(serviceName);
    if (registered.isValid() && registered.value()) {
        return true;
    }
    // A server the bus starts on first use counts too: our first
    // notification starts it.
    const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(serviceName);
}

std::optional<QString> FreedesktopNotificationPresenter::present(const NotificationContent& content) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        return bus.lastError().message();
    }
    // For a server that reads markup, "a & b" is sent as "a &amp; b"; the title is passed on
    // unchanged in either case.
    const QString body = serverReadsMarkup(bus) ? content.body.toHtmlEscaped() : content.body;
    QVariantMap hints;
    if (!content.playsSound) {
        hints.insert(QStringLiteral("suppress-sound"), true);
    }
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, serviceName, QStringLiteral("Notify"));
    // Order and types must match the Notify signature. The id is written 0u because an unsigned
    // value is required, and zero asks for a new notification instead of replacing one; -1 leaves
    // the expiry time to the server.
    call << QStringLiteral("Brisma") << 0u << QString() << content.title << body << QStringList() << hints << -1;
    const QDBusMessage reply = bus.call(call, QDBus::Block, callTimeoutMs);
    // The id in a successful reply is dropped, so a notification cannot be replaced or closed from
    // here later.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return reply.errorMessage();
    }
    return std::nullopt;
}

}  // namespace tolvane::app
