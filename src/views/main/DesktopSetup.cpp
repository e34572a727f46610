#include "views/main/DesktopSetup.h"

#include "support/Log.h"
#include "views/shared/SymbolIcons.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>

namespace tolvane::views {

namespace {

// Qt's own file dialog writes sizes and dates in the session's locale, not
// the default one, and its catalogue has no word for a folder's type: the
// dialog's details are written here in the default (Japanese) locale.
class JapaneseFileDetails final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || files == nullptr || index.column() == 0)
            return QIdentityProxyModel::data(index, role);
        const QModelIndex source = mapToSource(index);
        const bool folder = files->isDir(source);
        switch (index.column()) {
        case 1:
            return folder ? QIdentityProxyModel::data(index, role) : QVariant(japaneseDataSize(files->size(source)));
        case 2: return folder ? QVariant(QStringLiteral("フォルダ")) : QIdentityProxyModel::data(index, role);
        case 3: return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
        default: return QIdentityProxyModel::data(index, role);
        }
    }

private:
    [[nodiscard]] static QString japaneseDataSize(qint64 bytes) {
        const QLocale locale;
        return bytes < 1024 ? locale.toString(bytes) + QStringLiteral(" バイト") : locale.formattedDataSize(bytes);
    }
};

// Gives every file dialog of the application its Japanese details before it
// is first shown (a dialog drawn by the desktop has no such views and keeps
// none).
class FileDialogDetails final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Polish || event->type() == QEvent::Show) {
            if (auto* dialog = qobject_cast<QFileDialog*>(watched);
                dialog != nullptr && dialog->proxyModel() == nullptr)
                dialog->setProxyModel(new JapaneseFileDetails(dialog));
        }
        return false;
    }
};

}  // namespace

void prepareDesktopApplication() {
    // Once per application object: a second session (tests start several)
    // would stack a second catalogue.
    static QPointer<QCoreApplication> preparedFor;
    if (preparedFor == QCoreApplication::instance())
        return;
    preparedFor = QCoreApplication::instance();
    QGuiApplication::setApplicationDisplayName(QString::fromLatin1(applicationDisplayName));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(desktopFileName));

    // Numbers, dates and file types (read from the MIME database in the
    // default locale's language) follow the Japanese texts.
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    qApp->installEventFilter(new FileDialogDetails(qApp));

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
