/*
 * Shows files in the file manager, first through a D-Bus call and, if that cannot be sent, by
 * opening their parent folders. Both routes encode paths with fileUri, so they name a file in the
 * same way. An alert is raised just when no open request succeeded, not for each failure.
 */
#include "views/shared/FileRevealer.h"

#include "views/shared/DesktopActions.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

#include <set>

namespace tolvane::views {

namespace {

const QString fileManagerService = QStringLiteral("org.freedesktop.FileManager1");

bool fileManagerAvailable(const QDBusConnection& bus) {
    if (!bus.isConnected() || bus.interface() == nullptr)
        return false;
    if (bus.interface()->isServiceRegistered(fileManagerService))
        return true;
    // A service that is not running can still be started by the bus when the call arrives, so it
    // counts as available.
    const QDBusReply<QStringList> activatable = bus.interface()->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(fileManagerService);
}

class DesktopFileRevealer final : public FileRevealer {
public:
    void reveal(const std::vector<std::filesystem::path>& paths) override {
        if (paths.empty())
            return;
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (fileManagerAvailable(bus)) {
            QStringList uris;
            for (const auto& path : paths)
                uris.append(QString::fromLatin1(fileUri(path)));
            QDBusMessage call =
                QDBusMessage::createMethodCall(fileManagerService, QStringLiteral("/org/freedesktop/FileManager1"),
                                               fileManagerService, QStringLiteral("ShowItems"));
            // ShowItems takes the URI list and a startup id; the id is left empty but must be
            // present to match the signature.
            call << uris << QString();
            // send() reports that the message was queued, not that the file manager acted on it;
            // nothing waits for a reply.
            if (bus.send(call))
                return;
        }
        bool shown = false;
        // openUrl stands left of ||, so it runs for each folder even after one has succeeded.
        for (const auto& folder : distinctParents(paths))
            shown = QDesktopServices::openUrl(fileUrl(folder)) || shown;
        if (!shown)
            reportUnavailableAction(revealFailureLine());
    }

    void open(const std::vector<std::filesystem::path>& paths) override {
        // An empty list counts as opened, so it raises no alert.
        bool opened = paths.empty();
        for (const auto& path : paths)
            opened = QDesktopServices::openUrl(fileUrl(path)) || opened;
        if (!opened)
            reportUnavailableAction(openFailureLine());
    }
};

}  // namespace

std::shared_ptr<FileRevealer> makeDesktopFileRevealer() {
    return std::make_shared<DesktopFileRevealer>();
}

QByteArray fileUri(const std::filesystem::path& path) {
    const std::string& bytes = path.native();
    return QByteArrayLiteral("file://") +
           QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toPercentEncoding("/");
}

QUrl fileUrl(const std::filesystem::path& path) {
    return QUrl::fromEncoded(fileUri(path), QUrl::StrictMode);
}

std::vector<std::filesystem::path> distinctParents(const std::vector<std::filesystem::path>& paths) {
    std::vector<std::filesystem::path> parents;
    std::set<std::string> seen;
    for (const auto& path : paths) {
        std::filesystem::path parent = path.parent_path();
        if (parent.empty())
            parent = "/";
        // The second member is true just for a folder not seen before; the set finds repeats while
        // the vector keeps the order.
        if (seen.insert(parent.native()).second)
            parents.push_back(parent);
    }
    return parents;
}

}  // namespace tolvane::views
