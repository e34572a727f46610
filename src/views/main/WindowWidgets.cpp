/*
 * Builds labels and fonts for the window's parts. The elided label keeps the whole text in m_full
 * and gives QLabel a shortened copy. A new text or a resize refits from m_full, so widening the
 * label brings back what was cut.
 */
#include "views/main/WindowWidgets.h"

#include "views/shared/PlainText.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace tolvane::views {

// qMax keeps m_lines at 1 or more, since sizeHint divides by it.
MiddleElidedLabel::MiddleElidedLabel(QWidget* parent, int lines) : QLabel(parent), m_lines(qMax(lines, 1)) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void MiddleElidedLabel::setFullText(const QString& text) {
    m_full = text;
    setToolTip(text.isEmpty() ? QString() : plainToolTip(text));
    refit();
}

QSize MiddleElidedLabel::minimumSizeHint() const {
    return {40, fontMetrics().height() * m_lines};
}

QSize MiddleElidedLabel::sizeHint() const {
    const QFontMetrics metrics = fontMetrics();
    // A 600 px text on 2 lines asks for 300 px plus two average characters, before the bounds of
    // 40 and 560.
    const int whole = metrics.horizontalAdvance(m_full) / m_lines + metrics.averageCharWidth() * 2;
    return {qBound(40, whole, 560), metrics.height() * m_lines};
}

void MiddleElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void MiddleElidedLabel::refit() {
    const int room = qMax(width(), 40);
    const QFontMetrics metrics = fontMetrics();
    if (m_lines <= 1 || metrics.horizontalAdvance(m_full) <= room) {
        setText(metrics.elidedText(m_full, Qt::ElideMiddle, room));
        return;
    }
    // Several lines: the text wraps at the label's width, and what does not
    // fit in the lines is elided in the middle of the whole text.
    setWordWrap(true);
    // The four characters held back allow for lines that wrap before the edge: 2 lines of 200 px
    // with 7 px characters give 400 - 28 = 372 px.
    setText(metrics.elidedText(m_full, Qt::ElideMiddle, room * m_lines - metrics.averageCharWidth() * 4));
}

QLabel* textLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QFont scaledFont(const QFont& font, double factor, bool bold) {
    QFont scaled = font;
    scaled.setPointSizeF(font.pointSizeF() * factor);
    scaled.setBold(bold);
    return scaled;
}

}  // namespace tolvane::views
