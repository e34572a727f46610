#include "views/shared/StatusColors.h"

#include <QPalette>
#include <QWidget>

namespace tolvane::views {

QColor statusColor(StatusTint tint, const QPalette& palette) {
    switch (tint) {
    case StatusTint::green: return QColor(0x2e, 0xa0, 0x43);
    case StatusTint::orange: return QColor(0xe6, 0x7e, 0x00);
    case StatusTint::red: return QColor(0xd9, 0x30, 0x25);
    case StatusTint::secondary: {
        // The disabled text colour reads as "not available" and is too faint
        // for captions; secondary text is the normal text blended toward the
        // background, which stays legible in light and dark palettes.
        const QColor text = palette.color(QPalette::WindowText);
        const QColor back = palette.color(QPalette::Window);
        constexpr double weight = 0.55;
        return QColor::fromRgbF(static_cast<float>(text.redF() * weight + back.redF() * (1 - weight)),
                                static_cast<float>(text.greenF() * weight + back.greenF() * (1 - weight)),
                                static_cast<float>(text.blueF() * weight + back.blueF() * (1 - weight)));
    }
    }
    return palette.color(QPalette::WindowText);
}

void colorText(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

void tintText(QWidget* widget, StatusTint tint) {
    colorText(widget, statusColor(tint, widget->palette()));
}

}  // namespace tolvane::views
