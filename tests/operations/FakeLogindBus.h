#pragma once
// A private D-Bus with the logind stand-in (fake-logind, whose path the test
// target defines as FAKE_LOGIND_PROGRAM) on it, for the tests of sleep
// prevention at every level: the stand-in prints one line per request it
// answers. Both processes end with the object.

#include <QProcess>
#include <QString>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace tolvane::testsupport {

class FakeLogindBus {
public:
    enum class Started { yes, noDaemon, failed };
    // How the stand-in answers: with a lock, or with an access-denied error.
    enum class Answer { grant, refuse };

    // The bus socket is made in `folder`.
    explicit FakeLogindBus(const std::filesystem::path& folder)
        : m_socket(folder / "bus"), m_address(QString::fromStdString("unix:path=" + m_socket.string())) {}
    ~FakeLogindBus() {
        for (QProcess* process : {&m_logind, &m_daemon}) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }
    FakeLogindBus(const FakeLogindBus&) = delete;
    FakeLogindBus& operator=(const FakeLogindBus&) = delete;

    // Starts the bus and the stand-in and waits until it says it is ready.
    // noDaemon: no dbus-daemon on this machine (the test skips).
    [[nodiscard]] Started start(Answer answer = Answer::grant) {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                        QStringLiteral("--address=") + m_address});
        if (!m_daemon.waitForStarted(5000))
            return Started::noDaemon;
        // The socket exists once the daemon listens.
        for (int i = 0; i < 500 && !std::filesystem::exists(m_socket); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        QStringList arguments{m_address};
        if (answer == Answer::refuse) {
            arguments << QStringLiteral("refuse");
        }
        m_logind.start(QStringLiteral(FAKE_LOGIND_PROGRAM), arguments);
        if (!m_logind.waitForStarted(5000) || nextLine() != "ready")
            return Started::failed;
        return Started::yes;
    }

    [[nodiscard]] const QString& address() const { return m_address; }

    // The stand-in's next line, waiting up to 5 s for it; "(nothing)" then.
    [[nodiscard]] std::string nextLine() {
        while (!m_logind.canReadLine()) {
            if (!m_logind.waitForReadyRead(5000))
                return "(nothing)";
        }
        return m_logind.readLine().trimmed().toStdString();
    }
    // Whether a line is waiting, without waiting for one.
    [[nodiscard]] bool hasLine() { return m_logind.canReadLine(); }

private:
    std::filesystem::path m_socket;
    QString m_address;
    QProcess m_daemon;
    QProcess m_logind;
};

}  // namespace tolvane::testsupport
