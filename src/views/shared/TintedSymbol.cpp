#include "views/shared/TintedSymbol.h"

#include "views/shared/SymbolIcons.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmapCache>

namespace tolvane::views {

QPixmap tintedSymbol(const QString& symbol, const QColor& color, int size) {
    const qreal ratio = qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
    // A detail page shows some forty marks; theme lookups and tinting are
    // done once per symbol, colour and size.
    const QString key =
        QStringLiteral("tolvane-tint:%1:%2:%3:%4").arg(symbol, color.name(QColor::HexArgb)).arg(size).arg(ratio);
    if (QPixmap cached; QPixmapCache::find(key, &cached))
        return cached;
    // Symbolic (one-colour outline) theme icons take a tint the way SF Symbols
    // do; full-colour ones would turn into a silhouette.
    ensureIconTheme();
    QIcon icon;
    if (const QString name = themeIconName(symbol);
        !name.isEmpty() && !isBundledIconName(name) && !name.endsWith(QLatin1String("-symbolic")))
        icon = QIcon::fromTheme(name + QStringLiteral("-symbolic"));
    if (icon.isNull())
        icon = symbolIcon(symbol);
    QPixmap pixmap = icon.pixmap(QSize(size, size), ratio);
    if (pixmap.isNull())
        return pixmap;
    // A theme that has the icon only in smaller sizes hands back a smaller
    // picture: a symbol keeps the size it was asked for.
    if (const QSize wanted = QSize(size, size) * ratio; pixmap.size() != wanted) {
        pixmap = pixmap.scaled(wanted, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        pixmap.setDevicePixelRatio(ratio);
    }
    {
        QPainter painter(&pixmap);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(pixmap.rect(), color);
    }
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

}  // namespace tolvane::views
