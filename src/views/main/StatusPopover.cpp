/*
 * Builds the whole popup in its constructor, from the symbol and title down to the button row,
 * using texts and colors that CellContents derives from the detail. The caller constructs it and
 * then calls showBelow, which sizes, places and shows it. Closing it by any button or by Escape
 * also destroys it, so the callbacks keep their own copies of what they need.
 */
#include "views/main/StatusPopover.h"

#include "views/main/MainTableDelegate.h"
#include "views/shared/FileRevealer.h"
#include "views/shared/SymbolIcons.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace tolvane::views {

StatusPopover::StatusPopover(const StatusDetail& detail, std::filesystem::path file,
                             std::shared_ptr<FileRevealer> revealer, std::function<void()> onRetry, QWidget* parent)
    : QFrame(parent, Qt::Popup) {
    // The popover must live on the heap, and a caller must not use its pointer after it has
    // closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setFrameShape(QFrame::StyledPanel);
    setObjectName(QStringLiteral("statusPopover"));
    setFixedWidth(380);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto* symbol = new QLabel(this);
    symbol->setPixmap(symbolIcon(CellContents::detailSymbol(detail)).pixmap(18, 18));
    auto* title = new QLabel(CellContents::detailTitle(detail), this);
    // Plain text keeps a title or message with characters such as "<" from being read as markup.
    title->setTextFormat(Qt::PlainText);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    QPalette titlePalette = title->palette();
    titlePalette.setColor(QPalette::WindowText,
                          MainTableDelegate::toneColor(CellContents::detailTone(detail), palette()));
    symbol->setPalette(titlePalette);
    titleRow->addWidget(symbol);
    titleRow->addWidget(title, 1);
    layout->addLayout(titleRow);

    auto* message = new QLabel(CellContents::detailMessage(detail), this);
    message->setObjectName(QStringLiteral("statusMessage"));
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(message);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    auto* buttons = new QHBoxLayout;
    auto* reveal = new QPushButton(symbolIcon(QStringLiteral("folder")), QStringLiteral("Finder で確認"), this);
    reveal->setAutoDefault(false);
    // The revealer and the path are captured by value, so they last as long as the button. This
    // button leaves the popover open.
    connect(reveal, &QPushButton::clicked, this, [revealer, file] {
        if (revealer) {
            revealer->reveal({file});
        }
    });
    buttons->addWidget(reveal);
    buttons->addStretch(1);
    if (detail.kind == StatusDetail::Kind::error) {
        auto* retry = new QPushButton(symbolIcon(QStringLiteral("arrow.clockwise")), QStringLiteral("再試行"), this);
        retry->setAutoDefault(false);
        connect(retry, &QPushButton::clicked, this, [this, onRetry] {
            // Closing first takes the popup off the screen before the retry starts. The deletion
            // that close() triggers is deferred to the event loop, so the captured onRetry is
            // still valid on the next lines.
            close();
            if (onRetry) {
                onRetry();
            }
        });
        buttons->addWidget(retry);
    }
    auto* closeButton = new QPushButton(QStringLiteral("閉じる"), this);
    closeButton->setAutoDefault(false);
    connect(closeButton, &QPushButton::clicked, this, &QWidget::close);
    buttons->addWidget(closeButton);
    layout->addLayout(buttons);
}

void StatusPopover::showBelow(const QRect& cell) {
    // Settles the height from the wrapped message before the window is placed; the width is
    // already fixed.
    adjustSize();
    // QRect::bottom() is the last row inside the cell, so a cell with top 100 and height 24 gives
    // 123, and the popover starts at 125 with one free row between.
    QPoint origin(cell.left(), cell.bottom() + 2);
    if (const QScreen* screen = QWidget::screen()) {
        const QRect available = screen->availableGeometry();
        // Keeps the right edge on the screen: with an available area from 0 to 1439, a cell at
        // 1200 moves to 1439 - 380 = 1059. The inner max keeps the upper bound from dropping below
        // the lower one on a narrow screen, which std::clamp does not allow.
        origin.setX(std::clamp(origin.x(), available.left(), std::max(available.left(), available.right() - width())));
    }
    move(origin);
    show();
}

void StatusPopover::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QFrame::keyPressEvent(event);
}

}  // namespace tolvane::views
