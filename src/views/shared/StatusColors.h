#pragma once

#include <QColor>

class QPalette;

namespace tolvane::views {

// The four tints every window uses for good, caution, bad and secondary text.
enum class StatusTint { green, orange, red, secondary };

[[nodiscard]] QColor statusColor(StatusTint tint, const QPalette& palette);

}  // namespace tolvane::views
