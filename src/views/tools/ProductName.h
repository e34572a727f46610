#pragma once

#include <QString>

namespace tolvane::views {

// The product name as the storage dialog's sentences insert it.
[[nodiscard]] inline QString productName() {
    return QStringLiteral("Brisma");
}

}  // namespace tolvane::views
