/*
 * Creates the labels, symbols and divider from which the storage dialog's pages are put together,
 * and fades a page in. The label builders return widgets that belong to the given parent or,
 * without one, to the layout's widget once they are placed. Colours are taken from a palette at
 * the time of the call.
 */
#include "views/tools/ToolWidgets.h"

#include "views/shared/SharedAnimation.h"
#include "views/shared/StatusColors.h"
#include "views/shared/SymbolIcons.h"
#include "views/shared/TintedSymbol.h"

#include <QApplication>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QPointer>
#include <QPropertyAnimation>

namespace tolvane::views {

QColor tintColor(VolumeTint tint, const QPalette& palette) {
    switch (tint) {
    case VolumeTint::accent: return palette.color(QPalette::Active, QPalette::Highlight);
    case VolumeTint::green: return statusColor(StatusTint::green, palette);
    case VolumeTint::orange: return statusColor(StatusTint::orange, palette);
    case VolumeTint::red: return statusColor(StatusTint::red, palette);
    case VolumeTint::secondary: return statusColor(StatusTint::secondary, palette);
    }
    // The switch has no default, so the compiler can warn about an unhandled tint; this line
    // serves values that match no case.
    return palette.color(QPalette::WindowText);
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    // QLabel guesses the format by default, and a volume named "<b>x</b>" would then show as a
    // bold x.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QLabel* symbolLabel(const QString& symbol, const QColor& color, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(tintedSymbol(symbol, color, size));
    label->setFixedSize(size, size);
    label->setAccessibleName(symbol);
    return label;
}

QLabel* pictureLabel(const QString& symbol, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    // On a screen with a ratio of 2 a size of 44 yields an 88-pixel picture that still takes up 44
    // units. The ratio falls back to 1 when there is no application object.
    const qreal ratio = qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
    label->setPixmap(symbolIcon(symbol).pixmap(QSize(size, size), ratio));
    label->setFixedSize(size, size);
    label->setAccessibleName(symbol);
    return label;
}

void makeSecondaryCaption(QLabel* label) {
    QFont font = label->font();
    // Scales the label's present size, so a second call shrinks it again: 10 points become 8.5,
    // then 7.225.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    tintText(label, StatusTint::secondary);
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

void fadeInPage(QWidget* page) {
    auto* effect = new QGraphicsOpacityEffect(page);
    // The page takes ownership of the effect and deletes the one it had, which is why the handler
    // below holds a QPointer.
    page->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", page);
    const SharedAnimation& animation = sharedEaseInOutAnimation();
    fade->setDuration(animation.durationMs);
    fade->setEasingCurve(animation.curve);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    // Removing the effect deletes it; never while the animation that drives
    // it is still emitting its signal.
    QObject::connect(
        fade, &QPropertyAnimation::finished, page,
        [page, done = QPointer<QGraphicsOpacityEffect>(effect)] {
            // If another fade has replaced the effect meanwhile, the pointer is null and the newer
            // effect stays in place.
            if (done && page->graphicsEffect() == done)
                page->setGraphicsEffect(nullptr);
        },
        Qt::QueuedConnection);
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace tolvane::views
