#include "views/shared/SymbolIcons.h"

#include <QApplication>
#include <QDir>
#include <QHash>
#include <QStyle>

namespace tolvane::views {

namespace {

const QHash<QString, QString>& themeNames() {
    static const QHash<QString, QString> names{
        {QStringLiteral("archivebox"), QStringLiteral("emblem-package")},
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("view-refresh")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("go-down")},
        {QStringLiteral("arrow.up.doc"), QStringLiteral("document-send")},
        {QStringLiteral("arrow.up.forward.app"), QStringLiteral("document-open")},
        {QStringLiteral("arrow.triangle.swap"), QStringLiteral("object-flip-horizontal")},
        {QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("view-fullscreen")},
        {QStringLiteral("arrow.down.right.and.arrow.up.left"), QStringLiteral("view-restore")},
        {QStringLiteral("bell"), QStringLiteral("preferences-system-notifications")},
        {QStringLiteral("circle.dotted"), QStringLiteral("image-loading")},
        {QStringLiteral("rectangle.compress.vertical"), QStringLiteral("package-x-generic")},
        {QStringLiteral("books.vertical"), QStringLiteral("accessories-dictionary")},
        {QStringLiteral("chart.bar"), QStringLiteral("utilities-system-monitor")},
        {QStringLiteral("checkmark.circle"), QStringLiteral("emblem-ok")},
        {QStringLiteral("checkmark.seal"), QStringLiteral("emblem-ok")},
        {QStringLiteral("checkmark.shield"), QStringLiteral("security-high")},
        {QStringLiteral("clock"), QStringLiteral("alarm")},
        {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("document-open-recent")},
        {QStringLiteral("clock.badge.xmark"), QStringLiteral("alarm")},
        {QStringLiteral("doc"), QStringLiteral("text-x-generic")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy")},
        {QStringLiteral("doc.text"), QStringLiteral("text-x-generic")},
        {QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("edit-find")},
        {QStringLiteral("envelope"), QStringLiteral("mail-send")},
        {QStringLiteral("eye"), QStringLiteral("preferences-desktop-display")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning")},
        {QStringLiteral("exclamationmark.bubble"), QStringLiteral("dialog-warning")},
        {QStringLiteral("exclamationmark.icloud"), QStringLiteral("network-error")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("function"), QStringLiteral("accessories-calculator")},
        {QStringLiteral("gearshape.2"), QStringLiteral("preferences-system")},
        {QStringLiteral("gift"), QStringLiteral("emblem-favorite")},
        {QStringLiteral("globe"), QStringLiteral("web-browser")},
        {QStringLiteral("hand.point.up.left"), QStringLiteral("input-mouse")},
        {QStringLiteral("icloud.and.arrow.down"), QStringLiteral("folder-download")},
        {QStringLiteral("icloud.slash"), QStringLiteral("network-offline")},
        {QStringLiteral("info"), QStringLiteral("dialog-information")},
        // Adwaita's small full-colour disk is a blank grey tile: the line
        // drawing reads as a drive at toolbar size.
        {QStringLiteral("internaldrive"), QStringLiteral("drive-harddisk-symbolic")},
        {QStringLiteral("internaldrive.badge.checkmark"), QStringLiteral("drive-harddisk")},
        {QStringLiteral("lightbulb"), QStringLiteral("dialog-information")},
        // Outline while no filter applies, the full-colour drawing while
        // one does, so the two states differ at a glance.
        {QStringLiteral("line.3.horizontal.decrease"), QStringLiteral("view-sort-descending-symbolic")},
        {QStringLiteral("line.3.horizontal.decrease.circle"), QStringLiteral("view-sort-descending-symbolic")},
        {QStringLiteral("line.3.horizontal.decrease.circle.fill"), QStringLiteral("view-sort-descending")},
        {QStringLiteral("link"), QStringLiteral("insert-link")},
        {QStringLiteral("list.bullet"), QStringLiteral("view-list")},
        {QStringLiteral("list.bullet.rectangle"), QStringLiteral("view-list")},
        {QStringLiteral("lock"), QStringLiteral("changes-prevent")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find")},
        {QStringLiteral("nosign"), QStringLiteral("action-unavailable")},
        {QStringLiteral("person"), QStringLiteral("avatar-default")},
        {QStringLiteral("plus"), QStringLiteral("list-add")},
        // Adwaita's help-about is a star; dialog-question is the question
        // mark in a circle.
        {QStringLiteral("questionmark"), QStringLiteral("dialog-question")},
        {QStringLiteral("questionmark.bubble"), QStringLiteral("help-faq")},
        {QStringLiteral("shippingbox"), QStringLiteral("package-x-generic")},
        {QStringLiteral("sparkles"), QStringLiteral("starred")},
        {QStringLiteral("sparkles.rectangle.stack"), QStringLiteral("starred")},
        {QStringLiteral("speedometer"), QStringLiteral("power-profile-performance")},
        {QStringLiteral("square.and.arrow.up"), QStringLiteral("document-save-as")},
        {QStringLiteral("tag"), QStringLiteral("tag")},
        {QStringLiteral("star"), QStringLiteral("starred")},
        {QStringLiteral("pause"), QStringLiteral("media-playback-pause")},
        {QStringLiteral("hourglass"), QStringLiteral("alarm")},
        {QStringLiteral("memorychip"), QStringLiteral("media-flash")},
        {QStringLiteral("tray.full"), QStringLiteral("folder-documents")},
        {QStringLiteral("moon.zzz"), QStringLiteral("weather-clear-night")},
        {QStringLiteral("arrow.right"), QStringLiteral("go-next")},
        {QStringLiteral("rectangle.split.3x1"), QStringLiteral("view-grid")},
        {QStringLiteral("trash"), QStringLiteral("user-trash")},
        {QStringLiteral("tray"), QStringLiteral("folder-documents")},
        {QStringLiteral("wand.and.stars"), QStringLiteral("tools-check-spelling")},
        // Volumes and their states.
        {QStringLiteral("circle"), QStringLiteral("radio-symbolic")},
        {QStringLiteral("cpu"), QStringLiteral("computer")},
        {QStringLiteral("externaldrive"), QStringLiteral("drive-removable-media")},
        {QStringLiteral("externaldrive.connected.to.line.below"), QStringLiteral("drive-removable-media")},
        {QStringLiteral("house"), QStringLiteral("go-home")},
        {QStringLiteral("lock.open"), QStringLiteral("changes-allow")},
        {QStringLiteral("minus"), QStringLiteral("list-remove")},
        {QStringLiteral("shippingbox.and.arrow.backward"), QStringLiteral("package-x-generic")},
        {QStringLiteral("xmark"), QStringLiteral("process-stop")},
        {QStringLiteral("hammer"), QStringLiteral("applications-engineering")},
        {QStringLiteral("iphone"), QStringLiteral("phone")},
        {QStringLiteral("iphone.gen3"), QStringLiteral("phone")},
        {QStringLiteral("ipad.and.iphone"), QStringLiteral("phone")},
        {QStringLiteral("music.note"), QStringLiteral("audio-x-generic")},
        {QStringLiteral("chevron.left"), QStringLiteral("go-previous")},
    };
    return names;
}

// Built-in style icons for the meanings a window cannot do without when the
// theme is missing altogether.
QStyle::StandardPixmap builtInFallback(const QString& themeName) {
    if (themeName == QLatin1String("folder"))
        return QStyle::SP_DirIcon;
    if (themeName == QLatin1String("dialog-warning"))
        return QStyle::SP_MessageBoxWarning;
    if (themeName == QLatin1String("dialog-information"))
        return QStyle::SP_MessageBoxInformation;
    if (themeName == QLatin1String("view-refresh"))
        return QStyle::SP_BrowserReload;
    if (themeName == QLatin1String("user-trash"))
        return QStyle::SP_TrashIcon;
    if (themeName == QLatin1String("drive-harddisk") || themeName == QLatin1String("drive-harddisk-symbolic"))
        return QStyle::SP_DriveHDIcon;
    if (themeName == QLatin1String("view-sort-descending-symbolic"))
        return QStyle::SP_FileDialogListView;
    if (themeName == QLatin1String("view-sort-descending"))
        return QStyle::SP_FileDialogDetailedView;
    if (themeName == QLatin1String("text-x-generic"))
        return QStyle::SP_FileIcon;
    if (themeName == QLatin1String("emblem-ok"))
        return QStyle::SP_DialogApplyButton;
    if (themeName == QLatin1String("dialog-question") || themeName == QLatin1String("help-faq"))
        return QStyle::SP_MessageBoxQuestion;
    return QStyle::SP_CustomBase;
}

}  // namespace

QString themeIconName(const QString& sfSymbol) {
    QString name = sfSymbol;
    while (!name.isEmpty()) {
        if (const auto it = themeNames().constFind(name); it != themeNames().constEnd())
            return *it;
        if (name.endsWith(QLatin1String(".fill"))) {
            name.chop(5);
        } else if (name.endsWith(QLatin1String(".circle"))) {
            name.chop(7);
        } else {
            break;
        }
    }
    return {};
}

void ensureIconTheme() {
    static bool done = false;
    if (done)
        return;
    done = true;
    if (!QIcon::themeName().isEmpty() && QIcon::themeName() != QLatin1String("hicolor"))
        return;
    QStringList paths = QIcon::themeSearchPaths();
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString icons = QDir(dir).filePath(QStringLiteral("icons"));
        if (!paths.contains(icons))
            paths.append(icons);
    }
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
}

QIcon symbolIcon(const QString& sfSymbol) {
    ensureIconTheme();
    const QString name = themeIconName(sfSymbol);
    if (name.isEmpty())
        return {};
    QIcon icon = QIcon::fromTheme(name);
    if (!icon.isNull())
        return icon;
    const QStyle::StandardPixmap fallback = builtInFallback(name);
    if (fallback != QStyle::SP_CustomBase && qApp != nullptr)
        return QApplication::style()->standardIcon(fallback);
    return {};
}

}  // namespace tolvane::views
