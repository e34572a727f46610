#pragma once

#include <QColor>

class QWidget;

class QPalette;

namespace tolvane::views {

// The four tints every window uses for good, caution, bad and secondary text.
enum class StatusTint { green, orange, red, secondary };

[[nodiscard]] QColor statusColor(StatusTint tint, const QPalette& palette);

// The widget's text (labels and editable text alike) drawn in `color`.
void colorText(QWidget* widget, const QColor& color);
// The widget's text drawn in a status colour of its own palette.
void tintText(QWidget* widget, StatusTint tint);

}  // namespace tolvane::views
