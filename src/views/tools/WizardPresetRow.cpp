/*
 * Lays out one preset as a card with its texts, figures and two actions. The constructor builds
 * every widget once; update() then only switches visibility, colours and enabled states, so it may
 * be called as often as new data comes in. The size and the registered state are handed in by the
 * caller, while the row looks up the folder's presence itself. Clicks leave as signals that carry
 * the preset's id, and the row registers nothing on its own.
 */
#include "views/tools/WizardPresetRow.h"

#include "support/Format.h"
#include "support/Utf8Text.h"
#include "views/shared/PlainText.h"
#include "views/shared/StatusColors.h"
#include "views/shared/SymbolIcons.h"
#include "views/tools/ToolWidgets.h"
#include "views/tools/WizardElidedLabel.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvane::views {

namespace {

// Makes a small rounded label whose background is its text colour at 20 percent opacity.
QLabel* badge(const QString& text, StatusTint tint, QWidget* parent) {
    QLabel* label = plainLabel(text, parent);
    const QColor color = statusColor(tint, label->palette());
    QColor fill = color;
    fill.setAlphaF(0.2);
    // HexArgb keeps the alpha part, which the plain colour name would lose: opaque green #ff00aa00
    // gets the fill #3300aa00, as 0.2 of 255 is 51, or hex 33.
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 7px; padding: 1px 7px; }")
                             .arg(color.name(QColor::HexArgb), fill.name(QColor::HexArgb)));
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    return label;
}

}  // namespace

// `preset` has been moved from by the time the body runs, so everything below must read m_preset.
WizardPresetRow::WizardPresetRow(WizardPreset preset, QWidget* parent) : QWidget(parent), m_preset(std::move(preset)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(8);

    auto* first = new QHBoxLayout;
    first->setSpacing(10);
    // Only the space is reserved here; update() draws the symbol, since its colour depends on
    // whether the folder exists.
    m_icon = new QLabel(this);
    m_icon->setFixedWidth(36);
    m_icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    first->addWidget(m_icon, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(6);
    QLabel* title = plainLabel(QString::fromStdString(m_preset.title), this);
    QFont headline = title->font();
    headline.setBold(true);
    title->setFont(headline);
    titleLine->addWidget(title);
    m_registeredBadge = badge(QStringLiteral("登録済み"), StatusTint::green, this);
    m_missingBadge = badge(QStringLiteral("未検出"), StatusTint::secondary, this);
    titleLine->addWidget(m_registeredBadge);
    titleLine->addWidget(m_missingBadge);
    titleLine->addStretch();
    texts->addLayout(titleLine);

    auto* path =
        new WizardElidedLabel(QString::fromStdString(support::validUtf8(m_preset.displayPath())), Qt::ElideLeft, this);
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Measured from the label's inherited font, so this has to come before setFont() replaces it.
    mono.setPointSizeF(path->font().pointSizeF() * 0.85);
    path->setFont(mono);
    QPalette secondary = path->palette();
    // WizardElidedLabel paints with its foreground role, which is WindowText by default, so
    // changing that colour is enough. The subtitle below reuses the palette.
    secondary.setColor(QPalette::WindowText, statusColor(StatusTint::secondary, secondary));
    path->setPalette(secondary);
    texts->addWidget(path);
    QLabel* subtitle = plainLabel(QString::fromStdString(m_preset.subtitle), this);
    subtitle->setWordWrap(true);
    subtitle->setPalette(secondary);
    texts->addWidget(subtitle);
    first->addLayout(texts, 1);

    auto* figures = new QVBoxLayout;
    figures->setSpacing(4);
    m_size = plainLabel(QString(), this);
    QFont title3 = m_size->font();
    title3.setPointSizeF(title3.pointSizeF() * 1.25);
    title3.setStyleHint(QFont::Monospace);
    m_size->setFont(title3);
    m_size->setAlignment(Qt::AlignRight);
    figures->addWidget(m_size, 0, Qt::AlignRight);
    // Shares its place with m_size: update() shows exactly one of the two.
    m_spinner = new QProgressBar(this);
    m_spinner->setRange(0, 0);
    m_spinner->setTextVisible(false);
    m_spinner->setFixedSize(40, 8);
    figures->addWidget(m_spinner, 0, Qt::AlignRight);
    QLabel* reduction = plainLabel(QString::fromStdString(m_preset.expectedReductionText()), this);
    makeSecondaryCaption(reduction);
    figures->addWidget(reduction, 0, Qt::AlignRight);
    figures->addStretch();
    first->addLayout(figures);
    column->addLayout(first);

    auto* second = new QHBoxLayout;
    second->setSpacing(8);
    second->addStretch();
    m_inspect =
        new QPushButton(symbolIcon(QStringLiteral("list.bullet.rectangle")), QStringLiteral("中身を見る"), this);
    m_inspect->setToolTip(plainToolTip(QStringLiteral(
        "配下のファイルを走査して、サイズの大きい順 / 期待削減率の高い順に確認しながら個別に選んで登録します。特定のファイルだけ圧縮したい場合はこちら。")));
    m_registerAll = new QPushButton(symbolIcon(QStringLiteral("plus.circle.fill")), QStringLiteral("全部登録"), this);
    m_registerAll->setToolTip(plainToolTip(QStringLiteral(
        "このフォルダ配下のすべてのファイルを一括登録します（再帰的）。\n\nこのプリセットは「再生成可能 / 削除しても害が少ない」フォルダを推奨対象として選定しているため、まとめて登録 → 一括圧縮しても安全です。期待削減率もカードに表示されています。")));
    QFont prominent = m_registerAll->font();
    prominent.setBold(true);
    m_registerAll->setFont(prominent);
    for (QPushButton* button : {m_inspect, m_registerAll}) {
        // Keeps Return in a surrounding dialog from pressing whichever of these buttons has the
        // focus, which matters most for registering a whole folder.
        button->setAutoDefault(false);
        second->addWidget(button);
    }
    column->addLayout(second);

    const QString id = QString::fromStdString(m_preset.id);
    // The id is copied into each lambda as a QString, so it is converted once and not at every
    // click.
    connect(m_inspect, &QPushButton::clicked, this, [this, id] { emit inspectRequested(id); });
    connect(m_registerAll, &QPushButton::clicked, this, [this, id] { emit registerAllRequested(id); });
    // Until the first size arrives the row shows the spinner, or a dash if the folder is missing.
    update(std::nullopt, false);
}

// No size means not yet known. With the folder present that shows the spinner; without it, a dash
// and the missing badge. The optional is tested, not the number, so a size of 0 is shown as a
// figure. A size given for a missing folder is shown beside the badge.
void WizardPresetRow::update(std::optional<std::int64_t> sizeBytes, bool isRegistered) {
    const bool present = m_preset.isFolderPresent();
    const QColor iconColor = present ? palette().color(QPalette::Active, QPalette::Highlight)
                                     : statusColor(StatusTint::secondary, palette());
    // The colour is part of the pixmap, so the symbol is drawn again on each call.
    m_icon->setPixmap(tintedSymbol(QString::fromStdString(m_preset.icon), iconColor, 28));
    m_registeredBadge->setVisible(isRegistered);
    m_missingBadge->setVisible(!present);
    m_spinner->setVisible(!sizeBytes && present);
    m_size->setVisible(sizeBytes || !present);
    if (sizeBytes) {
        m_size->setText(QString::fromStdString(support::formatBytes(*sizeBytes)));
        // An empty palette sets no colours of its own, so the label inherits them again. This
        // undoes the secondary colour that an earlier call without a size left behind.
        m_size->setPalette(QPalette());
    } else {
        m_size->setText(QStringLiteral("—"));
        QPalette secondary = m_size->palette();
        secondary.setColor(QPalette::WindowText, statusColor(StatusTint::secondary, secondary));
        m_size->setPalette(secondary);
    }
    m_inspect->setEnabled(present);
    // A registered folder cannot be registered as a whole again, but its contents can still be
    // inspected.
    m_registerAll->setEnabled(present && !isRegistered);
}

}  // namespace tolvane::views
