#pragma once
// Small building blocks of the storage dialog's widgets.

#include "views/shared/StatusColors.h"
#include "views/shared/TintedSymbol.h"
#include "views/tools/VolumeTint.h"

#include <QColor>
#include <QPixmap>
#include <QString>

class QFrame;
class QLabel;
class QPalette;
class QWidget;

namespace tolvane::views {

[[nodiscard]] QColor tintColor(VolumeTint tint, const QPalette& palette);

// A label for text that may come from outside: never read as rich text.
[[nodiscard]] QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);

// A label showing a tinted symbol.
[[nodiscard]] QLabel* symbolLabel(const QString& symbol, const QColor& color, int size, QWidget* parent = nullptr);

// A label showing the theme's full-colour icon for a symbol: for pictures of
// things (drives), which a one-colour tint would turn into a blob where the
// theme has no outline variant.
[[nodiscard]] QLabel* pictureLabel(const QString& symbol, int size, QWidget* parent = nullptr);

// Caption-sized text in the secondary colour.
void makeSecondaryCaption(QLabel* label);

// A thin sunken horizontal line between sections.
[[nodiscard]] QFrame* divider(QWidget* parent);

// Fades a page that has just become current in, with the shared ease-in-out
// curve.
void fadeInPage(QWidget* page);

}  // namespace tolvane::views
