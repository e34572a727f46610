#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

namespace tolvane::views {

// The freedesktop icon name that stands for an SF Symbol name, or an empty
// text when the table has none. ".fill" and ".circle" variants fall back to
// their base symbol.
[[nodiscard]] QString themeIconName(const QString& sfSymbol);

// Every base symbol of the table, sorted: the windows use no other.
[[nodiscard]] QStringList tabledSymbols();

// Whether a name from themeIconName() is one of the application's own
// drawings (a resource path) rather than a theme icon name.
[[nodiscard]] bool isBundledIconName(const QString& name);

// The icon for an SF Symbol: the theme's icon of like meaning or the bundled
// drawing, else one of the style's built-in icons, else a null icon. Calls
// ensureIconTheme() first.
[[nodiscard]] QIcon symbolIcon(const QString& sfSymbol);

// Offscreen and minimal sessions start without an icon theme: point Qt at the
// XDG data folders and pick Adwaita when nothing is set. Idempotent.
void ensureIconTheme();

}  // namespace tolvane::views
