#include "views/shared/SymbolIcons.h"

#include <QApplication>
#include <QDir>
#include <QHash>
#include <QStyle>

// A static library's resources are dropped by the linker unless named; the
// macro declares a global function, so it is called outside any namespace.
static void loadSymbolDrawings() {
    // The argument must match the base name of the .qrc file, since Qt builds the function's name
    // from it; without this call the ":/symbols/" paths would find nothing when linked from a
    // static library.
    Q_INIT_RESOURCE(symbols);
}

namespace tolvane::views {

namespace {

// Every SF Symbol the windows show, by its base name (".fill" and
// ".circle" forms fall back to it), with the icon of like meaning: a name
// that Adwaita ships (checked against its files, not guessed), or one of our
// own drawings (":/symbols/...") where Adwaita has nothing close.
const QHash<QString, QString>& themeNames() {
    // Built on the first call and shared after that, so iterators from separate calls belong to
    // the same hash and can be compared. Keys must be unique: with a repeated one QHash keeps the
    // later entry and silently drops the earlier. Endings other than ".fill" and ".circle" are not
    // stripped, so a form such as "folder.badge.plus" needs its own row.
    static const QHash<QString, QString> names{
        {QStringLiteral("app.badge"), QStringLiteral("application-x-executable")},
        // emblem-package has no one-colour form: tinted, it was a grey blot.
        {QStringLiteral("archivebox"), QStringLiteral("package-x-generic")},
        // The full-colour refresh arrow is drawn in grey and reads as disabled.
        {QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh-symbolic")},
        {QStringLiteral("arrow.triangle.2.circlepath"), QStringLiteral("view-refresh-symbolic")},
        {QStringLiteral("arrow.down.circle"), QStringLiteral("go-down")},
        {QStringLiteral("arrow.up.doc"), QStringLiteral("document-send")},
        {QStringLiteral("arrow.up.forward.app"), QStringLiteral("document-open")},
        {QStringLiteral("arrow.triangle.swap"), QStringLiteral("object-flip-horizontal")},
        {QStringLiteral("arrow.up.left.and.arrow.down.right"), QStringLiteral("view-fullscreen")},
        {QStringLiteral("arrow.down.right.and.arrow.up.left"), QStringLiteral("view-restore")},
        {QStringLiteral("arrow.right"), QStringLiteral("go-next")},
        {QStringLiteral("bell"), QStringLiteral("preferences-system-notifications")},
        {QStringLiteral("books.vertical"), QStringLiteral("accessories-dictionary")},
        {QStringLiteral("chart.bar"), QStringLiteral(":/symbols/chart.bar.svg")},
        {QStringLiteral("checklist"), QStringLiteral(":/symbols/checklist.svg")},
        {QStringLiteral("checkmark"), QStringLiteral("emblem-ok-symbolic")},
        {QStringLiteral("checkmark.seal"), QStringLiteral("emblem-ok-symbolic")},
        {QStringLiteral("checkmark.shield"), QStringLiteral("security-high")},
        {QStringLiteral("chevron.left"), QStringLiteral("go-previous")},
        {QStringLiteral("circle"), QStringLiteral("radio-symbolic")},
        {QStringLiteral("circle.dotted"), QStringLiteral("image-loading")},
        {QStringLiteral("clock"), QStringLiteral("preferences-system-time-symbolic")},
        {QStringLiteral("clock.arrow.circlepath"), QStringLiteral("document-open-recent")},
        {QStringLiteral("clock.badge.xmark"), QStringLiteral("appointment-missed-symbolic")},
        {QStringLiteral("cpu"), QStringLiteral("computer")},
        {QStringLiteral("doc"), QStringLiteral("text-x-generic")},
        {QStringLiteral("doc.on.doc"), QStringLiteral("edit-copy")},
        {QStringLiteral("doc.text"), QStringLiteral("text-x-generic")},
        {QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("edit-find")},
        {QStringLiteral("envelope"), QStringLiteral("mail-send")},
        {QStringLiteral("exclamationmark.bubble"), QStringLiteral("dialog-warning")},
        {QStringLiteral("exclamationmark.icloud"), QStringLiteral("network-error")},
        {QStringLiteral("exclamationmark.triangle"), QStringLiteral("dialog-warning")},
        {QStringLiteral("externaldrive"), QStringLiteral("drive-removable-media")},
        {QStringLiteral("externaldrive.connected.to.line.below"), QStringLiteral("drive-removable-media")},
        {QStringLiteral("eye"), QStringLiteral("preferences-desktop-display")},
        {QStringLiteral("folder"), QStringLiteral("folder")},
        {QStringLiteral("folder.badge.plus"), QStringLiteral("folder-new")},
        {QStringLiteral("function"), QStringLiteral("accessories-calculator")},
        {QStringLiteral("gearshape.2"), QStringLiteral("preferences-system")},
        {QStringLiteral("gift"), QStringLiteral("emblem-favorite")},
        {QStringLiteral("globe"), QStringLiteral("web-browser")},
        {QStringLiteral("hammer"), QStringLiteral("applications-engineering")},
        {QStringLiteral("hand.point.up.left"), QStringLiteral("input-mouse")},
        {QStringLiteral("hand.raised"), QStringLiteral(":/symbols/hand.raised.svg")},
        {QStringLiteral("hourglass"), QStringLiteral(":/symbols/hourglass.svg")},
        {QStringLiteral("house"), QStringLiteral("go-home")},
        {QStringLiteral("icloud.and.arrow.down"), QStringLiteral("folder-download")},
        {QStringLiteral("icloud.slash"), QStringLiteral("network-offline")},
        {QStringLiteral("info"), QStringLiteral("dialog-information")},
        // Adwaita's small full-colour disk is a blank grey tile and its line
        // drawing a black block at toolbar size.
        {QStringLiteral("internaldrive"), QStringLiteral(":/symbols/internaldrive.svg")},
        {QStringLiteral("internaldrive.badge.checkmark"), QStringLiteral("drive-harddisk")},
        {QStringLiteral("ipad.and.iphone"), QStringLiteral("phone")},
        {QStringLiteral("iphone"), QStringLiteral("phone")},
        {QStringLiteral("iphone.gen3"), QStringLiteral("phone")},
        {QStringLiteral("lightbulb"), QStringLiteral("dialog-information")},
        // Outline while no filter applies, the full-colour drawing while
        // one does, so the two states differ at a glance.
        {QStringLiteral("line.3.horizontal.decrease"), QStringLiteral("view-sort-descending-symbolic")},
        {QStringLiteral("line.3.horizontal.decrease.circle"), QStringLiteral("view-sort-descending-symbolic")},
        {QStringLiteral("line.3.horizontal.decrease.circle.fill"), QStringLiteral("view-sort-descending")},
        {QStringLiteral("link"), QStringLiteral("insert-link")},
        {QStringLiteral("list.bullet"), QStringLiteral("view-list-bullet-symbolic")},
        {QStringLiteral("list.bullet.rectangle"), QStringLiteral("view-list-symbolic")},
        {QStringLiteral("lock"), QStringLiteral("changes-prevent")},
        {QStringLiteral("lock.open"), QStringLiteral("changes-allow")},
        {QStringLiteral("magnifyingglass"), QStringLiteral("edit-find")},
        {QStringLiteral("memorychip"), QStringLiteral("media-flash")},
        {QStringLiteral("minus"), QStringLiteral("list-remove")},
        {QStringLiteral("moon.zzz"), QStringLiteral("weather-clear-night-symbolic")},
        {QStringLiteral("music.note"), QStringLiteral("audio-x-generic")},
        {QStringLiteral("nosign"), QStringLiteral("action-unavailable-symbolic")},
        {QStringLiteral("pause"), QStringLiteral("media-playback-pause")},
        {QStringLiteral("person"), QStringLiteral("avatar-default")},
        {QStringLiteral("plus"), QStringLiteral("list-add")},
        // Adwaita's help-about is a star; dialog-question is the question
        // mark in a circle.
        {QStringLiteral("questionmark"), QStringLiteral("dialog-question")},
        {QStringLiteral("questionmark.bubble"), QStringLiteral("help-faq")},
        {QStringLiteral("rectangle.compress.vertical"), QStringLiteral("package-x-generic")},
        {QStringLiteral("rectangle.split.3x1"), QStringLiteral(":/symbols/rectangle.split.3x1.svg")},
        {QStringLiteral("shippingbox"), QStringLiteral("package-x-generic")},
        {QStringLiteral("shippingbox.and.arrow.backward"), QStringLiteral("package-x-generic")},
        {QStringLiteral("sparkles"), QStringLiteral("starred")},
        {QStringLiteral("sparkles.rectangle.stack"), QStringLiteral("starred")},
        {QStringLiteral("speedometer"), QStringLiteral("power-profile-performance-symbolic")},
        {QStringLiteral("square.and.arrow.up"), QStringLiteral("document-save-as")},
        {QStringLiteral("star"), QStringLiteral("starred")},
        {QStringLiteral("tag"), QStringLiteral(":/symbols/tag.svg")},
        {QStringLiteral("terminal"), QStringLiteral("utilities-terminal")},
        {QStringLiteral("trash"), QStringLiteral("user-trash")},
        {QStringLiteral("tray"), QStringLiteral("folder-documents")},
        {QStringLiteral("tray.full"), QStringLiteral("folder-documents")},
        {QStringLiteral("wand.and.stars"), QStringLiteral(":/symbols/wand.and.stars.svg")},
        {QStringLiteral("xmark"), QStringLiteral("process-stop")},
        {QStringLiteral("xmark.octagon"), QStringLiteral("process-stop")},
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
    if (themeName == QLatin1String("view-refresh-symbolic"))
        return QStyle::SP_BrowserReload;
    if (themeName == QLatin1String("user-trash"))
        return QStyle::SP_TrashIcon;
    // Two names, as "internaldrive" uses the bundled drawing while "internaldrive.badge.checkmark"
    // uses the theme's disk.
    if (themeName == QLatin1String("drive-harddisk") || themeName == QLatin1String(":/symbols/internaldrive.svg"))
        return QStyle::SP_DriveHDIcon;
    // The filter's off and on icons get different style icons, so the two states stay distinct
    // without a theme.
    if (themeName == QLatin1String("view-sort-descending-symbolic"))
        return QStyle::SP_FileDialogListView;
    if (themeName == QLatin1String("view-sort-descending"))
        return QStyle::SP_FileDialogDetailedView;
    if (themeName == QLatin1String("text-x-generic"))
        return QStyle::SP_FileIcon;
    if (themeName == QLatin1String("emblem-ok-symbolic"))
        return QStyle::SP_DialogApplyButton;
    if (themeName == QLatin1String("dialog-question") || themeName == QLatin1String("help-faq"))
        return QStyle::SP_MessageBoxQuestion;
    return QStyle::SP_CustomBase;
}

}  // namespace

QString themeIconName(const QString& sfSymbol) {
    QString name = sfSymbol;
    while (!name.isEmpty()) {
        // The full name is tried before any ending is cut, so a row for a longer form wins.
        // "line.3.horizontal.decrease.circle.fill" finds its own full-colour icon; cutting first
        // would give the outline one.
        if (const auto it = themeNames().constFind(name); it != themeNames().constEnd())
            return *it;
        // "checkmark.circle.fill" has no row, so it becomes "checkmark.circle", then "checkmark",
        // which gives "emblem-ok-symbolic".
        if (name.endsWith(QLatin1String(".fill"))) {
            // 5 and 7 are the lengths of ".fill" and ".circle", dot included; a wrong count would
            // leave a name that matches no row.
            name.chop(5);
        } else if (name.endsWith(QLatin1String(".circle"))) {
            name.chop(7);
        } else {
            // No ending left to cut and no match: "chevron.right", which has no row, stops here
            // and gives an empty name.
            break;
        }
    }
    return {};
}

void ensureIconTheme() {
    // The work is done once per process, so a theme chosen later by other code is neither checked
    // nor replaced. The flag has no lock; call this from the GUI thread.
    static bool done = false;
    if (done)
        return;
    done = true;
    // Comes before the theme check, because the bundled drawings are needed even when the desktop
    // already has a theme.
    loadSymbolDrawings();
    // A theme that is already set is kept. "hicolor" is treated like none: it is the base theme
    // that others fall back to and need not hold the names in the table.
    if (!QIcon::themeName().isEmpty() && QIcon::themeName() != QLatin1String("hicolor"))
        return;
    // The existing paths stay first and the system's are added behind them, so a theme found in an
    // earlier path still takes precedence.
    QStringList paths = QIcon::themeSearchPaths();
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    // The default that the XDG base directory rules give for an unset or empty variable.
    if (dataDirs.isEmpty())
        dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    // Skipping empty parts matters for a value like "/opt/share::/usr/share", where the gap would
    // make QDir use the current folder.
    for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        const QString icons = QDir(dir).filePath(QStringLiteral("icons"));
        if (!paths.contains(icons))
            paths.append(icons);
    }
    QIcon::setThemeSearchPaths(paths);
    QIcon::setThemeName(QStringLiteral("Adwaita"));
    QIcon::setFallbackThemeName(QStringLiteral("hicolor"));
}

QStringList tabledSymbols() {
    QStringList symbols = themeNames().keys();
    // QHash gives its keys in no fixed order, which can differ between runs; sorting makes the
    // list stable.
    symbols.sort();
    return symbols;
}

bool isBundledIconName(const QString& name) {
    return name.startsWith(QLatin1String(":/"));
}

QIcon symbolIcon(const QString& sfSymbol) {
    // Runs before the icon is loaded, since fromTheme needs the theme name and a bundled path
    // needs its resources registered.
    ensureIconTheme();
    const QString name = themeIconName(sfSymbol);
    if (name.isEmpty())
        return {};
    QIcon icon = isBundledIconName(name) ? QIcon(name) : QIcon::fromTheme(name);
    if (!icon.isNull())
        return icon;
    const QStyle::StandardPixmap fallback = builtInFallback(name);
    // The style belongs to the application, so with no QApplication the result is a null icon
    // instead.
    if (fallback != QStyle::SP_CustomBase && qApp != nullptr)
        return QApplication::style()->standardIcon(fallback);
    return {};
}

}  // namespace tolvane::views
