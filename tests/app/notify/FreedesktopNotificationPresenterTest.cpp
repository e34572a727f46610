// The presenter against a private session bus of its own (dbus-daemon with
// a service folder in a scratch directory), so nothing of the machine's
// desktop is asked.

#include "app/notify/FreedesktopNotificationPresenter.h"

#include "support/ScratchDirectory.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tolvane::app {
namespace {

const QString serviceName = QStringLiteral("org.freedesktop.Notifications");

// Create it before anything asks Qt for the session bus: Qt connects on the first request, using
// the address in the environment at that time, and later requests share that connection.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        std::filesystem::create_directories(services());
        std::ofstream(m_scratch / "bus.conf")
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type>\n"
               "<listen>unix:path="
            << socket().native()
            << "</listen>\n"
               "<servicedir>"
            << services().native()
            << "</servicedir>\n"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>\n"
               "</busconfig>\n";
        // Without forking, the daemon stays the direct child of this process, so the destructor's
        // kill reaches it.
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--nofork"),
                        QStringLiteral("--config-file=") + QString::fromStdString((m_scratch / "bus.conf").native())});
        if (!m_daemon.waitForStarted(10'000)) {
            throw std::runtime_error("cannot start dbus-daemon (package dbus-daemon): " +
                                     m_daemon.errorString().toStdString());
        }
        // A started process is not yet a listening one. The socket file is polled for up to 200 ×
        // 50 ms, 10 seconds in all.
        for (int i = 0; i < 200 && !std::filesystem::exists(socket()); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!std::filesystem::exists(socket())) {
            throw std::runtime_error("dbus-daemon did not listen on " + socket().native());
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket().native()).c_str(), 1);
    }
    ~PrivateSessionBus() {
        // Waiting after the kill makes sure the daemon is gone before its scratch folder is.
        m_daemon.kill();
        m_daemon.waitForFinished(10'000);
    }

    // A server the bus would start on the first message to its name.
    void makeActivatable(bool activatable) {
        const auto file = services() / "org.freedesktop.Notifications.service";
        if (activatable) {
            // The program named would exit at once without taking the name, so the entry serves to
            // make the name activatable, not to provide a working server. The temporary stream is
            // closed at the end of the statement, before the reload.
            std::ofstream(file) << "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n";
        } else {
            std::filesystem::remove(file);
        }
        // The bus is told to read its service folder again, so that the file just written or
        // removed counts. The call blocks for the reply, up to 10 seconds, so a caller can query
        // the presenter right afterwards.
        QDBusMessage reload = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReloadConfig"));
        QDBusConnection::sessionBus().call(reload, QDBus::Block, 10'000);
    }

private:
    std::filesystem::path socket() const { return m_scratch / "bus"; }
    std::filesystem::path services() const { return m_scratch / "services"; }

    // Declared before the process, hence destroyed after it: the socket and configuration outlive
    // the daemon.
    testsupport::ScratchDirectory m_scratch;
    QProcess m_daemon;
};

// One presenter is asked through all four states, so an answer remembered from an earlier one
// would fail. The bus is declared first and therefore outlives the presenter.
TEST(FreedesktopNotificationPresenterTest, ARunningOrAnActivatableServerMakesNotificationsAvailable) {
    PrivateSessionBus bus;
    FreedesktopNotificationPresenter presenter;
    // Without a connection the first "not available" would prove nothing about the absence of a
    // server.
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected());
    EXPECT_FALSE(presenter.isAvailable());

    bus.makeActivatable(true);
    EXPECT_TRUE(presenter.isAvailable());  // not running yet: the bus starts it on demand

    bus.makeActivatable(false);
    EXPECT_FALSE(presenter.isAvailable());

    // The test's own connection takes the name. The service file is gone by now, so the answer
    // below rests on the running owner alone.
    ASSERT_TRUE(QDBusConnection::sessionBus().registerService(serviceName));  // a running server
    EXPECT_TRUE(presenter.isAvailable());
}

}  // namespace
}  // namespace tolvane::app
