#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace tolvane::views {

// The symbol's icon drawn in one colour, like a monochrome SF Symbol, `size`
// device-independent pixels square. Null when the symbol has no icon.
[[nodiscard]] QPixmap tintedSymbol(const QString& symbol, const QColor& color, int size);

}  // namespace tolvane::views
