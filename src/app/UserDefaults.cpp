/*
 * Names the settings location, opens it, restricts access to its file and keeps the launch record.
 * The names must be set before a QSettings is made, since its path is derived from them at
 * construction.
 */
#include "app/UserDefaults.h"

#include "support/Log.h"
#include "support/PrivateFiles.h"

#include <QCoreApplication>

#include <filesystem>

#include <limits>

namespace tolvane::app {

void configureUserDefaults() {
    QCoreApplication::setOrganizationName(QStringLiteral("quillhart"));
    QCoreApplication::setOrganizationDomain(QStringLiteral("quillhart.com"));
    QCoreApplication::setApplicationName(QStringLiteral("Tolvane"));
}

std::unique_ptr<QSettings> standardUserDefaults() {
    return std::make_unique<QSettings>();
}

std::optional<std::string> makeUserDefaultsPrivate(const QSettings& settings) {
    const std::filesystem::path file = settings.fileName().toStdString();
    try {
        // The folder comes first, because the file is made inside it.
        support::makePrivateDirectory(file.parent_path());
        support::makePrivateFile(file);
    } catch (const support::UnsafeFolderError& error) {
        support::dataLog.error("Settings folder refused: %{private}s", std::string(error.what()));
        return std::string(error.what());
    } catch (const std::filesystem::filesystem_error& error) {
        // Only the error code's message is logged as public, since the exception's own text can
        // contain the path.
        support::dataLog.error("Cannot make the settings file %{private}s: %{public}s", file.native(),
                               error.code().message());
    }
    return std::nullopt;
}

std::string settingsFailureLine(const std::string& reason) {
    return "Failed to open the settings: " + reason + "\n";
}

void recordLaunch(QSettings& defaults, const QDateTime& now) {
    const QVariant last = defaults.value(QStringLiteral("lastLaunchAt"));
    // The type is tested, not convertibility: a date typed into the file as plain text reads back
    // as a string and is not moved.
    if (last.typeId() == QMetaType::QDateTime) {
        defaults.setValue(QStringLiteral("previousLaunchAt"), last);
    }
    defaults.setValue(QStringLiteral("lastLaunchAt"), now);

    bool isInteger = false;
    qint64 count = defaults.value(QStringLiteral("launchCount")).toLongLong(&isInteger);
    // An absent or unreadable count restarts at 0 and is stored as 1, while the text "41" converts
    // and becomes 42.
    if (!isInteger) {
        count = 0;
    }
    // Adding one to the largest value would be signed overflow, which is undefined.
    if (count < std::numeric_limits<qint64>::max()) {
        ++count;
    }
    defaults.setValue(QStringLiteral("launchCount"), count);
}

}  // namespace tolvane::app
