/*
 * Shows one line of text in whatever width the layout leaves it. Each paint cuts the text anew for
 * the current width, so a resize needs no further step.
 */
#include "views/tools/WizardElidedLabel.h"

#include <QPainter>

namespace tolvane::views {

WizardElidedLabel::WizardElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QWidget(parent), m_text(text), m_mode(mode) {
    // With Ignored, layouts disregard the width in both size hints, so a long path cannot widen
    // the page.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setToolTip(QString());
}

QSize WizardElidedLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(m_text), fontMetrics().height()};
}

QSize WizardElidedLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4, fontMetrics().height()};
}

void WizardElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    // Drawn as text, never parsed: a file name is shown exactly.
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, fontMetrics().elidedText(m_text, m_mode, width()));
}

}  // namespace tolvane::views
