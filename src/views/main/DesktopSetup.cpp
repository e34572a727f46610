#include "views/main/DesktopSetup.h"

#include "support/Log.h"
#include "views/shared/SymbolIcons.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace tolvane::views {

void prepareDesktopApplication() {
    // Once per application object: a second session (tests start several)
    // would stack a second catalogue.
    static QPointer<QCoreApplication> preparedFor;
    if (preparedFor == QCoreApplication::instance())
        return;
    preparedFor = QCoreApplication::instance();
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(applicationDisplayName));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(desktopFileName));

    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // Owned by the application object, which outlives every window.
    auto* translator = new QTranslator(qApp);
    if (translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"),
                         folder)) {
        QCoreApplication::installTranslator(translator);
    } else {
        delete translator;
        support::uiLog.error("Qt's Japanese catalogue is missing in %{public}s (qt6-translations-l10n)",
                             folder.toStdString());
    }
    ensureIconTheme();
}

}  // namespace tolvane::views
