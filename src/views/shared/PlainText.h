#pragma once

#include <QString>

namespace tolvane::views {

// Tool tips guess between plain and rich text; an escaped text inside an
// explicit rich-text paragraph always shows exactly the given characters.
[[nodiscard]] QString plainToolTip(const QString& text);

}  // namespace tolvane::views
