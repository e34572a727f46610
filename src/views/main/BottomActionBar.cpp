/*
 * Lays out the bar along the bottom of the window: reduction figures, then a hint or the
 * selection's summary, a note on deferred work with its cancel button, and the two action buttons.
 * The constructor creates each widget once, and setValues() afterwards only changes texts,
 * visibility and enabled states. What to show is decided by bottomActionBarLook(), which turns the
 * values into a look that setValues() copies onto the widgets. Clicks leave as the bar's own
 * signals, so the bar carries out no action itself.
 */
#include "views/main/BottomActionBar.h"

#include "views/main/WindowWidgets.h"
#include "views/shared/PlainText.h"
#include "views/shared/SymbolIcons.h"
#include "views/shared/TintedSymbol.h"

#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>

namespace tolvane::views {

namespace {

// Gives back two things: the new widget as the result and its row layout through `layout`. The
// constructor passes the same pointer each time, so after a call `layout` means the newest group
// and the earlier one is reached only through its widget. The margins are zeroed so that nested
// groups add no extra inset.
QWidget* group(QWidget* parent, QHBoxLayout*& layout, int spacing) {
    auto* widget = new QWidget(parent);
    layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return widget;
}

// The colour is taken from the parent's palette once, when the pixmap is made; a later palette
// change does not recolour the icon.
QLabel* iconLabel(const QString& symbol, StatusTint tint, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(tintedSymbol(symbol, statusColor(tint, parent->palette()), 16));
    label->setFixedSize(16, 16);
    return label;
}

// One line of the window's own text, cut at its end when the bar is narrow.
class EndElidedLabel final : public QLabel {
public:
    // m_full keeps the whole text, because the label's own text may already be cut and could not
    // grow back when the bar widens.
    EndElidedLabel(QString text, QWidget* parent) : QLabel(parent), m_full(std::move(text)) {
        setTextFormat(Qt::PlainText);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        refit();
    }
    // The small fixed minimum lets the layout squeeze the label below its text's width; the
    // eliding then does the rest.
    [[nodiscard]] QSize minimumSizeHint() const override { return {40, fontMetrics().height()}; }
    // Measured on the full text, not the shown one. Otherwise a cut label would ask only for its
    // cut width and stay short even when room returns. One average character is added as slack.
    [[nodiscard]] QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(m_full) + fontMetrics().averageCharWidth(), fontMetrics().height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        refit();
    }
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        // A new font changes how much text fits in the same width, so the cut is worked out again
        // even though no resize may follow.
        if (event->type() == QEvent::FontChange)
            refit();
    }

private:
    // The floor of 40 matches minimumSizeHint(). Calling setText() here does not feed back into
    // the layout's wishes, as both size hints ignore the shown text.
    void refit() { setText(fontMetrics().elidedText(m_full, Qt::ElideRight, qMax(width(), 40))); }
    QString m_full;
};

}  // namespace

// The order of the addWidget() calls on `row` is the order from the leading to the trailing side.
// The widgets get parents as they are made, so Qt deletes them with the bar.
BottomActionBar::BottomActionBar(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(14);
    const QFont callout = scaledFont(font(), 0.95);
    // The figures use the system's fixed-width font at the callout size, so digits keep their
    // width when the numbers change.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits.setPointSizeF(callout.pointSizeF());

    QHBoxLayout* layout = nullptr;
    QWidget* reduction = group(this, layout, 6);
    reduction->setToolTip(plainToolTip(QString::fromUtf8(reductionHelpText)));
    layout->addWidget(iconLabel(QStringLiteral("arrow.down.circle.fill"), StatusTint::green, reduction));
    auto* caption = textLabel(QStringLiteral("現在の削減"), reduction);
    caption->setFont(callout);
    tintText(caption, StatusTint::secondary);
    layout->addWidget(caption);
    m_reduction = textLabel(QString(), reduction);
    QFont bold = digits;
    bold.setBold(true);
    m_reduction->setFont(bold);
    tintText(m_reduction, StatusTint::green);
    layout->addWidget(m_reduction);
    m_compressedFiles = textLabel(QString(), reduction);
    m_compressedFiles->setFont(digits);
    tintText(m_compressedFiles, StatusTint::secondary);
    layout->addWidget(m_compressedFiles);
    row->addWidget(reduction);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFixedHeight(18);
    row->addWidget(divider);

    // The hint's symbol and text sit together at the group's start; the
    // room the group takes beyond them stays empty at its end.
    m_hintGroup = group(this, layout, 6);
    auto* hand = new QLabel(m_hintGroup);
    hand->setPixmap(tintedSymbol(QStringLiteral("hand.point.up.left.fill"),
                                 palette().color(QPalette::Active, QPalette::Highlight), 16));
    hand->setFixedSize(16, 16);
    layout->addWidget(hand);
    m_hint = new EndElidedLabel(QString::fromUtf8(selectionHintText), m_hintGroup);
    m_hint->setFont(callout);
    layout->addWidget(m_hint, 1);
    // The stretch of 1 gives the hint the spare width while it is visible; a hidden group takes no
    // room in the row.
    row->addWidget(m_hintGroup, 1);

    m_selectionGroup = group(this, layout, 6);
    m_selection = textLabel(QString(), m_selectionGroup);
    m_selection->setFont(callout);
    tintText(m_selection, StatusTint::secondary);
    layout->addWidget(m_selection);
    // From here `layout` belongs to the inner group, so the next line must fetch the outer layout
    // from m_selectionGroup to place the inner group in it.
    m_oversizedGroup = group(m_selectionGroup, layout, 6);
    m_selectionGroup->layout()->addWidget(m_oversizedGroup);
    auto* dot = textLabel(QStringLiteral("·"), m_oversizedGroup);
    tintText(dot, StatusTint::secondary);
    layout->addWidget(dot);
    layout->addWidget(iconLabel(QStringLiteral("exclamationmark.triangle.fill"), StatusTint::orange, m_oversizedGroup));
    m_oversized = textLabel(QString(), m_oversizedGroup);
    m_oversized->setFont(callout);
    tintText(m_oversized, StatusTint::orange);
    m_oversized->setToolTip(plainToolTip(QString::fromUtf8(oversizedHelpText)));
    layout->addWidget(m_oversized);
    row->addWidget(m_selectionGroup);

    m_deferredGroup = group(this, layout, 6);
    auto* busy = new QProgressBar(m_deferredGroup);
    // Equal bounds of 0 make QProgressBar show a busy indicator without a percentage, as no
    // progress figure is given to the bar.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(32, 8);
    layout->addWidget(busy);
    m_deferred = new MiddleElidedLabel(m_deferredGroup);
    m_deferred->setFont(callout);
    layout->addWidget(m_deferred, 1);
    m_cancelDeferred = new QPushButton(QStringLiteral("取り消す"), m_deferredGroup);
    m_cancelDeferred->setFlat(true);
    m_cancelDeferred->setCursor(Qt::PointingHandCursor);
    tintText(m_cancelDeferred, StatusTint::secondary);
    layout->addWidget(m_cancelDeferred);
    row->addWidget(m_deferredGroup, 1);

    // With stretch 0 this gives way to the hint and deferred groups, which have stretch 1. When
    // both are hidden it takes the spare width and keeps the buttons at the trailing end.
    row->addStretch(0);
    row->addSpacing(12);

    m_buttons = group(this, layout, 14);
    m_decompress =
        new QPushButton(symbolIcon(QStringLiteral("arrow.up.left.and.arrow.down.right")), QString(), m_buttons);
    m_compress =
        new QPushButton(symbolIcon(QStringLiteral("arrow.down.right.and.arrow.up.left")), QString(), m_buttons);
    layout->addWidget(m_decompress);
    layout->addWidget(m_compress);
    row->addWidget(m_buttons);

    connect(m_compress, &QPushButton::clicked, this, &BottomActionBar::compressRequested);
    connect(m_decompress, &QPushButton::clicked, this, &BottomActionBar::decompressRequested);
    connect(m_cancelDeferred, &QPushButton::clicked, this, &BottomActionBar::cancelDeferredRequested);
    // Must come last, as setValues() writes to nearly all the widgets made above. It puts the bar
    // into the state of default values before the first real ones arrive.
    setValues({});
}

// Safe to call repeatedly: the whole look is applied each time, so nothing from earlier values
// stays behind.
void BottomActionBar::setValues(const BottomActionBarValues& values) {
    m_values = values;
    const BottomActionBarLook look = bottomActionBarLook(values);
    m_reduction->setText(look.reduction);
    m_compressedFiles->setText(look.compressedFiles);
    m_hintGroup->setVisible(look.showsHint);
    // The hint and the selection summary exclude each other; the action buttons below follow the
    // selection's side of the same flag.
    m_selectionGroup->setVisible(!look.showsHint);
    m_selection->setText(look.selection);
    // This group sits inside m_selectionGroup, so it appears only when a selection is shown as
    // well, even if the look holds an oversized text.
    m_oversizedGroup->setVisible(look.oversized.has_value());
    m_oversized->setText(look.oversized.value_or(QString()));
    m_deferredGroup->setVisible(look.deferredNote.has_value());
    // Without a note the text is emptied too, so the hidden label does not keep an old one.
    m_deferred->setFullText(look.deferredNote.value_or(QString()));
    m_buttons->setVisible(!look.showsHint);
    m_decompress->setText(look.decompressTitle);
    m_decompress->setEnabled(look.decompressEnabled);
    m_decompress->setToolTip(plainToolTip(look.decompressHelp));
    m_compress->setText(look.compressTitle);
    m_compress->setEnabled(look.compressEnabled);
    m_compress->setToolTip(plainToolTip(look.compressHelp));
    // The prominent style: the default-button look of the platform.
    m_compress->setDefault(look.compressProminent);
    m_compress->setProperty("prominent", look.compressProminent);
}

// The base class paints first, so the line drawn afterwards lies on top. The pen colour is read
// from the palette at each paint and therefore follows a theme change.
void BottomActionBar::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(0, 0, width(), 0);  // the divider along the top edge
}

}  // namespace tolvane::views
