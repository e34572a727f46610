/*
 * Paints table cells in two layers: the style draws the background and selection without text,
 * then the delegate adds icon, badge, spinner and text from the model's CellContent. Horizontal
 * placement runs from iconRect through afterIcon to textArea, and placeText then chooses and
 * elides the text. Painting, shownText and the tooltips share placeText, so they agree on when the
 * short form is in use. Painting also reports to the Listener, which supplies the spinner phase
 * and hears of spinners and uninspected status cells.
 */
#include "views/main/MainTableDelegate.h"

#include "scanning/FileStatusCache.h"
#include "views/main/MainTableModel.h"
#include "views/shared/PlainText.h"
#include "views/shared/StatusColors.h"
#include "views/shared/SymbolIcons.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>
#include <numbers>

namespace tolvane::views {
namespace {

constexpr int padding = 4;
constexpr int iconSize = 16;
constexpr int spacing = 6;
constexpr int spinnerSize = 12;

// Mixes each channel linearly: weight 1 gives the text colour, 0 the background. Black on white at
// 0.35 gives a grey of 0.65 per channel. The result is opaque, whatever the alpha of the inputs.
QColor blend(const QColor& text, const QColor& back, double weight) {
    return QColor::fromRgbF(static_cast<float>(text.redF() * weight + back.redF() * (1 - weight)),
                            static_cast<float>(text.greenF() * weight + back.greenF() * (1 - weight)),
                            static_cast<float>(text.blueF() * weight + back.blueF() * (1 - weight)));
}

}  // namespace

// Only a reference to the model is kept, so the model must outlive the delegate. Each Listener
// function may be left empty; paint tests it before the call.
MainTableDelegate::MainTableDelegate(const MainTableModel& model, Listener listener, QObject* parent)
    : QStyledItemDelegate(parent), m_model(model), m_listener(std::move(listener)) {}

QColor MainTableDelegate::toneColor(CellTone tone, const QPalette& palette) {
    switch (tone) {
    case CellTone::primary: return palette.color(QPalette::Text);
    case CellTone::secondary: return statusColor(StatusTint::secondary, palette);
    case CellTone::tertiary: return blend(palette.color(QPalette::Text), palette.color(QPalette::Base), 0.35);
    case CellTone::accent: return palette.color(QPalette::Highlight);
    case CellTone::orange: return statusColor(StatusTint::orange, palette);
    case CellTone::blue: return QColor(0x1e, 0x6f, 0xd9);
    }
    return palette.color(QPalette::Text);
}

// Spokes run from 45% of the half width out to its end: from 2.7 to 6 pixels for the 12 pixel
// spinner.
void MainTableDelegate::paintSpinner(QPainter* painter, const QRect& rect, int phase, const QColor& color) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect).center();
    const double outer = rect.width() / 2.0;
    const double inner = outer * 0.45;
    for (int spoke = 0; spoke < 12; ++spoke) {
        // Angles go clockwise from the top, since y grows downwards: spoke 3 has a quarter turn
        // and points right.
        const double angle = 2 * std::numbers::pi * spoke / 12.0;
        QColor c = color;
        // Opacity climbs from 0.25 to 1 around the circle. At phase 0 spoke 11 is brightest, at
        // phase 1 spoke 0, so the bright end moves clockwise. Adding 12 keeps the remainder from
        // going negative for phases 0 to 11.
        c.setAlphaF(static_cast<float>(0.25 + 0.75 * (((spoke - phase + 12) % 12) / 11.0)));
        painter->setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
        painter->drawLine(centre + QPointF(std::sin(angle) * inner, -std::cos(angle) * inner),
                          centre + QPointF(std::sin(angle) * outer, -std::cos(angle) * outer));
    }
    painter->restore();
}

// The + 1 makes up for QRect::center() rounding down on even heights. In a cell 22 pixels high
// from y 0 the centre is 10, so the icon covers 3 to 18 with 3 pixels free on both sides.
QRect MainTableDelegate::iconRect(const QRect& cell) {
    return {cell.left() + padding, cell.center().y() - iconSize / 2 + 1, iconSize, iconSize};
}

namespace {

QRect spinnerRect(const QRect& cell, int left) {
    return {left, cell.center().y() - spinnerSize / 2 + 1, spinnerSize, spinnerSize};
}

}  // namespace

// QRect::right() is the last pixel inside, hence the + 1. In a cell starting at x 0 the icon
// covers 4 to 19 and the next part starts at 26; without an icon it starts at 4.
int MainTableDelegate::afterIcon(const QRect& cell, const CellContent& content) {
    return content.symbol.isEmpty() ? cell.left() + padding : iconRect(cell).right() + 1 + spacing;
}

QRect MainTableDelegate::textArea(const QRect& cell, const CellContent& content) {
    QRect area = cell.adjusted(padding, 0, -padding, 0);
    // A spinner sits between icon and text. In a cell starting at x 0 with both, it covers 26 to
    // 37 and the text starts at 42.
    area.setLeft(content.spinner ? spinnerRect(cell, afterIcon(cell, content)).right() + 1 + padding
                                 : afterIcon(cell, content));
    return area;
}

MainTableDelegate::TextPlace MainTableDelegate::placeText(const QStyleOptionViewItem& option,
                                                          const CellContent& content) {
    TextPlace place{textArea(option.rect, content), content.text};
    // Middle elision wins when both flags are set.
    const Qt::TextElideMode elide =
        content.elideMiddle ? Qt::ElideMiddle : (content.elideHead ? Qt::ElideLeft : Qt::ElideRight);
    const auto fitted = [&](const QString& text) {
        return option.fontMetrics.elidedText(text, elide, place.area.width());
    };
    place.text = fitted(content.text);
    // A changed string means the whole text did not fit. The short form is then used even if it
    // has to be elided too, and shortened stays true in that case.
    if (place.text != content.text && !content.shortText.isEmpty()) {
        place.text = fitted(content.shortText);
        place.shortened = true;
    }
    return place;
}

QString MainTableDelegate::shownText(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    if (m_model.rowAt(index) == nullptr) {
        return {};
    }
    return placeText(option, m_model.content(index)).text;
}

void MainTableDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // initStyleOption has filled in the model's display text; left there, the style would draw it
    // beneath the delegate's own.
    opt.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const auto* row = m_model.rowAt(index);
    if (row == nullptr) {
        return;
    }
    const auto content = m_model.content(index);
    const bool selected = (option.state & QStyle::State_Selected) != 0;
    const QPalette& palette = option.palette;
    const auto colourOf = [&](CellTone tone) {
        // On a selected row every tone gives way to HighlightedText. The accent tone, for one, is
        // the Highlight colour itself and would vanish into the selection.
        return selected ? palette.color(QPalette::HighlightedText) : toneColor(tone, palette);
    };
    const int phase = m_listener.spinnerPhase ? m_listener.spinnerPhase() : 0;

    if (!content.symbol.isEmpty()) {
        const QRect icon = iconRect(option.rect);
        const auto pixmapIcon = symbolIcon(content.symbol);
        if (!pixmapIcon.isNull()) {
            pixmapIcon.paint(painter, icon, Qt::AlignCenter,
                             content.symbolTone == CellTone::tertiary ? QIcon::Disabled : QIcon::Normal);
        }
        if (content.badge != CellContent::Badge::none) {
            const QRect badge(icon.right() - 6 + 4, icon.bottom() - 6 + 3, 10, 10);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            // A disc in the window colour sets the badge off from the icon it overlaps; the badge
            // itself is drawn one pixel inside.
            painter->setBrush(palette.color(QPalette::Window));
            painter->drawEllipse(badge);
            painter->restore();
            if (content.badge == CellContent::Badge::spinner) {
                paintSpinner(painter, badge.adjusted(1, 1, -1, -1), phase, colourOf(CellTone::secondary));
            } else {
                symbolIcon(QStringLiteral("clock.fill")).paint(painter, badge.adjusted(1, 1, -1, -1));
            }
        }
    }
    // Reported at every paint, and once per cell even if it has both kinds of spinner.
    if (content.spinner || content.badge == CellContent::Badge::spinner) {
        if (m_listener.spinnerPainted) {
            m_listener.spinnerPainted();
        }
    }
    const TextPlace place = placeText(option, content);
    if (content.spinner) {
        paintSpinner(painter, spinnerRect(option.rect, afterIcon(option.rect, content)), phase,
                     colourOf(CellTone::secondary));
    }
    // Only painted status cells are reported, so rows that are never shown cause no call. This has
    // to stay ahead of the return for empty text, or a status cell without text would go
    // unreported.
    if (MainTableModel::columnAt(index.column()) == TableColumn::status &&
        m_model.entry(*row).kind() == scanning::FileStatusEntry::Kind::notInspected && m_listener.unknownStatusShown) {
        m_listener.unknownStatusShown(*row);
    }
    if (place.text.isEmpty()) {
        return;
    }
    painter->save();
    painter->setPen(colourOf(content.tone));
    painter->drawText(place.area, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, place.text);
    painter->restore();
}

// The index is ignored, so rows in one font get the same height: at least 22 pixels, the icon plus
// 6.
QSize MainTableDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return {option.fontMetrics.averageCharWidth() * 10, std::max(option.fontMetrics.height(), iconSize) + 6};
}

bool MainTableDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) {
    if (event == nullptr || event->type() != QEvent::ToolTip || m_model.rowAt(index) == nullptr) {
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }
    const auto content = m_model.content(index);
    QString tip = content.toolTip;
    // The short form leaves words out: the pointer on it shows them.
    if (placeText(option, content).shortened) {
        tip = tip.isEmpty() ? content.text : content.text + QLatin1Char('\n') + tip;
    }
    // For a name cell with an icon this replaces the tip built above. The hit area is the icon
    // grown to 24 by 24 pixels, mostly right and down, where the badge overhangs.
    if (!content.symbol.isEmpty() && MainTableModel::columnAt(index.column()) == TableColumn::name) {
        tip = iconRect(option.rect).adjusted(-2, -2, 6, 6).contains(event->pos()) ? content.symbolToolTip : QString();
    }
    // With nothing to say, a tooltip still open from another cell is hidden.
    if (tip.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    // Passing the cell's rectangle makes Qt close the tip once the pointer leaves the cell.
    QToolTip::showText(event->globalPos(), plainToolTip(tip), view->viewport(), option.rect);
    return true;
}

}  // namespace tolvane::views
