// fake-logind ADDRESS [refuse]: a stand-in for systemd-logind's Inhibit call
// on the bus at ADDRESS. Prints "ready" once it owns org.freedesktop.login1;
// for every Inhibit call prints "Inhibit what|who|why|mode" and hands out the
// write end of a pipe, as logind does; prints "released" when the caller
// has closed every copy of it. With "refuse" it answers every call with an
// access-denied error instead, as logind does for a caller polkit turns
// away, and prints "refused".

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusError>
#include <QDBusUnixFileDescriptor>
#include <QObject>
#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {

class Manager final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    explicit Manager(bool refuse) : m_refuse(refuse) {}

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode) {
        std::printf("Inhibit %s|%s|%s|%s\n", qPrintable(what), qPrintable(who), why.toUtf8().constData(),
                    qPrintable(mode));
        if (m_refuse) {
            std::printf("refused\n");
            std::fflush(stdout);
            sendErrorReply(QDBusError::AccessDenied, QStringLiteral("Permission denied"));
            return {};
        }
        std::fflush(stdout);
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return {};
        }
        const int readEnd = ends[0];
        auto* notifier = new QSocketNotifier(readEnd, QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [notifier, readEnd] {
            char byte = 0;
            if (::read(readEnd, &byte, 1) <= 0) {
                notifier->setEnabled(false);
                ::close(readEnd);
                std::printf("released\n");
                std::fflush(stdout);
            }
        });
        // The reply carries its own copy; ours closes now, so the reader
        // sees the end once the caller closes theirs.
        QDBusUnixFileDescriptor handed(ends[1]);
        ::close(ends[1]);
        return handed;
    }

private:
    bool m_refuse = false;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        return 2;
    }
    QDBusConnection bus = QDBusConnection::connectToBus(QString::fromLocal8Bit(argv[1]), QStringLiteral("fake"));
    Manager manager(argc > 2 && qstrcmp(argv[2], "refuse") == 0);
    if (!bus.registerObject(QStringLiteral("/org/freedesktop/login1"), &manager, QDBusConnection::ExportAllSlots) ||
        !bus.registerService(QStringLiteral("org.freedesktop.login1"))) {
        std::fprintf(stderr, "fake-logind: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}

#include "FakeLogind.moc"
