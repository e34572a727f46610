/*
 * Draws a rounded usage bar from two byte counts. setUsage() stores them and asks for a repaint;
 * paintEvent() gets the share from fraction() and uses it for both the filled width and the tint,
 * so the two cannot disagree.
 */
#include "views/tools/CapacityBar.h"

#include "views/tools/ToolWidgets.h"
#include "views/tools/VolumeDetails.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tolvane::views {

namespace {
constexpr int kHeight = 22;
}

CapacityBar::CapacityBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CapacityBar::setUsage(std::int64_t used, std::int64_t total) {
    m_used = used;
    m_total = total;
    update();
}

double CapacityBar::fraction() const {
    // Guards the division: an unknown or empty volume shows as 0. The clamp keeps the bar inside
    // its track when used exceeds total.
    if (m_total < 1)
        return 0.0;
    return std::clamp(static_cast<double>(m_used) / static_cast<double>(m_total), 0.0, 1.0);
}

QSize CapacityBar::sizeHint() const {
    return {200, kHeight};
}

void CapacityBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = rect();
    const qreal radius = track.height() / 2.0;
    QColor gray(Qt::gray);
    gray.setAlphaF(0.15f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gray);
    painter.drawRoundedRect(track, radius, radius);
    const double share = fraction();
    if (share <= 0.0)
        return;
    QRectF filled = track;
    filled.setWidth(track.width() * share);
    painter.setBrush(tintColor(VolumeDetails::shareTint(share), palette()));
    // A sliver narrower than two radii gets a smaller horizontal one: 10 wide gives 5 instead of
    // 11.
    painter.drawRoundedRect(filled, std::min(radius, filled.width() / 2.0), radius);
}

}  // namespace tolvane::views
