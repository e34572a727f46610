/*
 * Escapes text for a tool tip and keeps its spaces and line breaks through white-space:pre.
 */
#include "views/shared/PlainText.h"

namespace tolvane::views {

QString plainToolTip(const QString& text) {
    if (text.isEmpty())
        return {};
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

}  // namespace tolvane::views
