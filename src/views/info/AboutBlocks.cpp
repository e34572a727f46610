/*
 * Builds the widgets of the About tabs from text, symbol names and page blocks. blockWidget picks
 * the builder for a block, and tabFrame stacks the finished widgets in a scroll area. The builders
 * return widgets without a parent; they belong to the caller until a layout or the scroll area
 * takes them over.
 */
#include "views/info/AboutBlocks.h"

#include "views/info/InlineMarkup.h"
#include "views/shared/SymbolIcons.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tolvane::views {

namespace {

// Null when there is no symbol or no icon for it, so that callers add nothing to the row and no
// gap is left.
QLabel* iconLabel(const QString& symbol, int size) {
    const QIcon icon = symbolIcon(symbol);
    if (symbol.isEmpty() || icon.isNull()) {
        return nullptr;
    }
    auto* label = new QLabel;
    label->setPixmap(icon.pixmap(size, size));
    return label;
}

QLabel* titleLabel(const QString& title, qreal scale, QFont::Weight weight) {
    auto* label = plainLabel(title);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setWeight(weight);
    label->setFont(font);
    return label;
}

// Text is drawn in the WindowText role, so giving that role the placeholder colour dims the text
// without naming a colour.
void setSecondary(QWidget* widget) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    widget->setPalette(palette);
}

// The small tone passes both tests: it is dimmed and also shrunk, from 10 pt to 9.2 pt.
void applyTone(QLabel* label, ParagraphTone tone) {
    if (tone != ParagraphTone::primary) {
        setSecondary(label);
    }
    if (tone == ParagraphTone::secondarySmall) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() * 0.92);
        label->setFont(font);
    }
}

}  // namespace

QWidget* sectionHeader(const QString& title, const QString& symbol) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(10);
    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("accentBar"));
    bar->setFixedSize(4, 24);
    // The selector names the object, so the style applies to this bar and not to other frames.
    bar->setStyleSheet(QStringLiteral("QFrame#accentBar { background: palette(highlight); border-radius: 2px; }"));
    layout->addWidget(bar);
    if (QLabel* icon = iconLabel(symbol, 20)) {
        layout->addWidget(icon);
    }
    // The stretch gives the title the width that the bar and icon leave.
    layout->addWidget(titleLabel(title, 1.45, QFont::Bold), 1);
    return row;
}

QWidget* subsectionHeader(const QString& title, const QString& symbol) {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(8);
    if (QLabel* icon = iconLabel(symbol, 16)) {
        layout->addWidget(icon);
    }
    layout->addWidget(titleLabel(title, 1.1, QFont::DemiBold), 1);
    return row;
}

QLabel* paragraphLabel(const QString& markup, ParagraphTone tone) {
    // The product name goes in before rendering, so it passes through the markup step like the
    // rest of the text.
    auto* label = new QLabel(renderInlineMarkup(withProductName(markup)));
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    applyTone(label, tone);
    return label;
}

QLabel* plainLabel(const QString& text, ParagraphTone tone) {
    auto* label = new QLabel(text);
    // Set explicitly because a QLabel otherwise guesses the format, and text that looks like HTML
    // would be rendered.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    applyTone(label, tone);
    return label;
}

QWidget* horizontalDivider() {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

QWidget* blockWidget(const AboutBlock& block) {
    switch (block.kind) {
    // Headers show their title as it comes, so the product name is inserted here; paragraphLabel
    // does that itself.
    case AboutBlock::Kind::section: return sectionHeader(withProductName(block.text), block.symbol);
    case AboutBlock::Kind::subsection: return subsectionHeader(withProductName(block.text), block.symbol);
    case AboutBlock::Kind::paragraph: return paragraphLabel(block.text);
    case AboutBlock::Kind::note: return paragraphLabel(block.text, ParagraphTone::secondary);
    case AboutBlock::Kind::smallNote: return paragraphLabel(block.text, ParagraphTone::secondarySmall);
    case AboutBlock::Kind::divider: return horizontalDivider();
    }
    return horizontalDivider();
}

// Takes over the blocks: the column gives them `content` as parent, and the scroll area then owns
// `content`. A widget can therefore be passed to one frame only.
QScrollArea* tabFrame(const QList<QWidget*>& blocks) {
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    for (QWidget* block : blocks) {
        column->addWidget(block);
    }
    // Takes up the spare height, so a short page stays at the top instead of spreading out.
    column->addStretch(1);
    auto* scroll = new QScrollArea;
    // Makes the content as wide as the viewport, which is what lets the labels wrap; the
    // horizontal bar can then stay off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // An always visible bar keeps the wrapping width the same for short and long pages.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    return scroll;
}

}  // namespace tolvane::views
