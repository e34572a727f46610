#include "views/info/InlineMarkup.h"

namespace tolvane::views {

namespace {

const QString boldMark = QStringLiteral("**");
const QChar codeMark = QLatin1Char('`');

// Escaped for HTML, line breaks as <br> and runs of blanks kept.
QString escapedRun(const QString& run) {
    QString html = run.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return html;
}

}  // namespace

QString productName() {
    return QStringLiteral("Brisma");
}

QString withProductName(const QString& text, const QString& name) {
    QString result = text;
    result.replace(QStringLiteral("%1"), name);
    return result;
}

QString renderInlineMarkup(const QString& text) {
    QString html;
    QString pending;  // plain text not yet escaped
    bool bold = false;
    qsizetype i = 0;
    const auto flush = [&] {
        html += escapedRun(pending);
        pending.clear();
    };
    while (i < text.size()) {
        if (text.at(i) == codeMark) {
            const qsizetype close = text.indexOf(codeMark, i + 1);
            if (close > i + 1) {
                flush();
                html +=
                    QStringLiteral("<code>") + escapedRun(text.mid(i + 1, close - i - 1)) + QStringLiteral("</code>");
                i = close + 1;
                continue;
            }
        } else if (text.mid(i, 2) == boldMark) {
            // An opening mark counts only when a closing one follows; the
            // closing mark of an open phrase always counts.
            if (bold || text.indexOf(boldMark, i + 2) > i + 2) {
                flush();
                html += bold ? QStringLiteral("</b>") : QStringLiteral("<b>");
                bold = !bold;
                i += 2;
                continue;
            }
        }
        pending += text.at(i);
        ++i;
    }
    flush();
    if (bold) {
        html += QStringLiteral("</b>");
    }
    return QStringLiteral("<span style=\"white-space:pre-wrap\">") + html + QStringLiteral("</span>");
}

}  // namespace tolvane::views
