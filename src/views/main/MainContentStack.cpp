/*
 * Builds two placeholder pages, stacks them with the caller's table and fades in whichever page
 * the current rows call for. The placeholder buttons do no work themselves: their clicks go
 * straight out as the stack's signals. showContent lets contentPage pick the page, and showPage
 * uses the ContentPage value as the stack index, so the order in which the constructor adds the
 * pages must match that enum.
 */
#include "views/main/MainContentStack.h"

#include "views/shared/SharedAnimation.h"
#include "views/shared/StatusColors.h"
#include "views/shared/SymbolIcons.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvane::views {
namespace {

QLabel* symbolLabel(const QString& symbol, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(symbolIcon(symbol).pixmap(size, size));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text format keeps a label from reading markup characters in its text as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, statusColor(StatusTint::secondary, palette));
    label->setPalette(palette);
    return label;
}

QPushButton* linkButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    QPalette palette = button->palette();
    // The flat button borrows the palette's link colour for its text, so it follows the theme.
    palette.setColor(QPalette::ButtonText, palette.color(QPalette::Link));
    button->setPalette(palette);
    return button;
}

}  // namespace

MainContentStack::MainContentStack(QWidget* table, QWidget* parent) : QStackedWidget(parent) {
    auto* empty = new QWidget(this);
    empty->setObjectName(QStringLiteral("emptyState"));
    auto* emptyLayout = new QVBoxLayout(empty);
    emptyLayout->setSpacing(16);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(symbolLabel(QStringLiteral("doc.text.magnifyingglass"), 64, empty));
    auto* title = new QLabel(QStringLiteral("圧縮したい場所を選びましょう"), empty);
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setBold(true);
    title->setFont(titleFont);
    emptyLayout->addWidget(title);
    emptyLayout->addWidget(secondaryLabel(
        QStringLiteral("ファイルやフォルダを、このウインドウにドラッグして追加することもできます。"), empty));
    auto* wizard = new QPushButton(QStringLiteral("容量解放ウィザードを開く…"), empty);
    wizard->setDefault(true);
    wizard->setMinimumHeight(32);
    emptyLayout->addWidget(wizard, 0, Qt::AlignHCenter);
    auto* choose = linkButton(QStringLiteral("自分でファイル / フォルダを選ぶ…"), empty);
    emptyLayout->addWidget(choose, 0, Qt::AlignHCenter);
    emptyLayout->addSpacing(8);
    auto* about = linkButton(QStringLiteral("Brisma") + QStringLiteral(" とは？"), empty);
    emptyLayout->addWidget(about, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);
    connect(wizard, &QPushButton::clicked, this, &MainContentStack::wizardRequested);
    connect(choose, &QPushButton::clicked, this, &MainContentStack::addPanelRequested);
    connect(about, &QPushButton::clicked, this, &MainContentStack::aboutRequested);

    auto* noMatch = new QWidget(this);
    noMatch->setObjectName(QStringLiteral("noMatchState"));
    auto* noMatchLayout = new QVBoxLayout(noMatch);
    noMatchLayout->setSpacing(12);
    noMatchLayout->addStretch(1);
    noMatchLayout->addWidget(symbolLabel(QStringLiteral("line.3.horizontal.decrease.circle"), 48, noMatch));
    noMatchLayout->addWidget(secondaryLabel(QStringLiteral("該当する登録項目がありません"), noMatch));
    auto* clear = new QPushButton(QStringLiteral("フィルタをクリア"), noMatch);
    clear->setObjectName(QStringLiteral("clearFilters"));
    noMatchLayout->addWidget(clear, 0, Qt::AlignHCenter);
    noMatchLayout->addStretch(1);
    connect(clear, &QPushButton::clicked, this, &MainContentStack::clearFiltersAndSearchRequested);

    // These calls fix the indexes 0, 1 and 2 that ContentPage values are cast to; a new page needs
    // the same place in both. Adding the table also makes the stack its parent.
    addWidget(empty);
    addWidget(noMatch);
    addWidget(table);
    // Must agree with the initial m_page. A stack starts on the first page added, here the empty
    // state, and showPage(table) would return early and leave it there.
    setCurrentIndex(static_cast<int>(ContentPage::table));
}

void MainContentStack::showContent(bool hasItems, const scanning::SharedDisplayRows& rows) {
    showPage(contentPage(hasItems, rows));
}

void MainContentStack::showPage(ContentPage page) {
    // Content is shown again for the same page without restarting the fade.
    if (page == m_page) {
        return;
    }
    m_page = page;
    QWidget* next = widget(static_cast<int>(page));
    setCurrentWidget(next);
    // The page enters with an opacity transition on the shared curve.
    auto* effect = new QGraphicsOpacityEffect(next);
    // The page takes ownership of the effect and deletes one left from an earlier fade, so each
    // change starts with a fresh effect.
    next->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", next);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setDuration(sharedEaseInOutAnimation().durationMs);
    fade->setEasingCurve(sharedEaseInOutAnimation().curve);
    // Dropping the effect deletes it and lets the page paint directly again instead of through an
    // offscreen image. With the page as context, the connection ends if the page is destroyed
    // first.
    connect(fade, &QPropertyAnimation::finished, next, [next] { next->setGraphicsEffect(nullptr); });
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace tolvane::views
