#include "app/UserDefaults.h"

#include <QCoreApplication>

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

void recordLaunch(QSettings& defaults, const QDateTime& now) {
    const QVariant last = defaults.value(QStringLiteral("lastLaunchAt"));
    if (last.typeId() == QMetaType::QDateTime) {
        defaults.setValue(QStringLiteral("previousLaunchAt"), last);
    }
    defaults.setValue(QStringLiteral("lastLaunchAt"), now);

    bool isInteger = false;
    qint64 count = defaults.value(QStringLiteral("launchCount")).toLongLong(&isInteger);
    if (!isInteger) {
        count = 0;
    }
    if (count < std::numeric_limits<qint64>::max()) {
        ++count;
    }
    defaults.setValue(QStringLiteral("launchCount"), count);
}

}  // namespace tolvane::app
