#include "views/shared/ColumnFitter.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>

namespace tolvane::views {

ColumnFitter::ColumnFitter(QHeaderView& header, std::function<void(int)> fit)
    : QObject(&header), m_header(header), m_fit(std::move(fit)) {
    header.installEventFilter(this);
    // A section resized while a mouse button is down is the user dragging
    // its edge: from then on the widths are theirs.
    connect(&header, &QHeaderView::sectionResized, this, [this] {
        if (!m_applying && QGuiApplication::mouseButtons() != Qt::NoButton)
            m_active = false;
    });
    apply();
}

bool ColumnFitter::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &m_header && event->type() == QEvent::Resize)
        apply();
    return QObject::eventFilter(watched, event);
}

void ColumnFitter::apply() {
    if (!m_active || m_header.width() <= 0)
        return;
    m_applying = true;
    m_fit(m_header.width());
    m_applying = false;
}

}  // namespace tolvane::views
