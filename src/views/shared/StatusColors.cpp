#include "views/shared/StatusColors.h"

#include <QPalette>

namespace tolvane::views {

QColor statusColor(StatusTint tint, const QPalette& palette) {
    switch (tint) {
    case StatusTint::green: return QColor(0x2e, 0xa0, 0x43);
    case StatusTint::orange: return QColor(0xe6, 0x7e, 0x00);
    case StatusTint::red: return QColor(0xd9, 0x30, 0x25);
    case StatusTint::secondary: return palette.color(QPalette::Disabled, QPalette::WindowText);
    }
    return palette.color(QPalette::WindowText);
}

}  // namespace tolvane::views
