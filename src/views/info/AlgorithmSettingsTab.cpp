/*
 * Builds a static page with two form sections: one row for each compression method, and a list of
 * fixed facts about the format. The constructor does all the work: it fills a local table, has
 * makeRow turn each entry into a widget and adds the facts as text. No setting is read and no
 * signal is connected, so the page stays as built.
 */
#include "views/info/AlgorithmSettingsTab.h"

#include "views/info/SettingsForm.h"
#include "views/shared/SymbolIcons.h"

#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace tolvane::views {

namespace {

struct AlgorithmRow {
    QString objectName;
    QString symbol;
    QString name;
    QFont::Weight weight;
    QString badge;
    StatusTint badgeTint;
    QString description;
    double opacity;
};

QWidget* makeRow(const AlgorithmRow& entry, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(entry.objectName);
    // Information only: the row takes no focus and no clicks.
    row->setFocusPolicy(Qt::NoFocus);
    // Covers the child labels too, so the mouse events of the whole row go to the widget beneath
    // it.
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* stack = new QVBoxLayout(row);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);

    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    auto* symbol = new QLabel(row);
    // A symbol that yields no icon leaves this label empty; the name and the badge are still
    // shown.
    if (const QIcon icon = symbolIcon(entry.symbol); !icon.isNull()) {
        symbol->setPixmap(icon.pixmap(16, 16));
    }
    line->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* name = new QLabel(entry.name, row);
    name->setTextFormat(Qt::PlainText);
    QFont nameFont = name->font();
    nameFont.setWeight(entry.weight);
    name->setFont(nameFont);
    line->addWidget(name, 0, Qt::AlignVCenter);
    auto* badge = settingsform::captionLabel(entry.badge, entry.badgeTint, row);
    // Keeps the badge on one line beside the name; a wrapping label could be squeezed into several
    // lines by the layout.
    badge->setWordWrap(false);
    badge->setObjectName(QStringLiteral("badge"));
    line->addWidget(badge, 0, Qt::AlignVCenter);
    line->addStretch(1);
    stack->addLayout(line);
    stack->addWidget(settingsform::captionLabel(entry.description, StatusTint::secondary, row));

    // The effect fades the row with all its children, so 0.6 dims icon, name, badge and
    // description alike. A row at 1.0 gets no effect and is painted directly, without the detour
    // through an off-screen image. The row owns the effect.
    if (entry.opacity < 1.0) {
        auto* effect = new QGraphicsOpacityEffect(row);
        effect->setOpacity(entry.opacity);
        row->setGraphicsEffect(effect);
    }
    return row;
}

}  // namespace

AlgorithmSettingsTab::AlgorithmSettingsTab(QWidget* parent) : QWidget(parent) {
    auto* form = new QVBoxLayout(this);

    QGroupBox* methods = settingsform::addSection(form, QStringLiteral("圧縮方式"));
    // The order here is the order on screen.
    const AlgorithmRow rows[] = {
        {QStringLiteral("lzfse"), QStringLiteral("checkmark.circle.fill"), QStringLiteral("LZFSE"), QFont::DemiBold,
         QStringLiteral("使用中"), StatusTint::green,
         QStringLiteral("Apple Silicon に最適化された方式です。圧縮率と速度のバランスが良く、macOS "
                        "自身のファイルにも使われています。"),
         1.0},
        {QStringLiteral("lzraven"), QStringLiteral("circle.dotted"), QStringLiteral("LZRAVEN（macOS 27 の新方式）"),
         QFont::Normal, QStringLiteral("利用予定"), StatusTint::secondary,
         QStringLiteral("OS がファイルの透過圧縮に対応したら利用する予定です。いまは選べません。"), 0.6},
    };
    for (const AlgorithmRow& row : rows) {
        settingsform::sectionLayout(methods)->addWidget(makeRow(row, methods));
    }

    QGroupBox* details = settingsform::addSection(form, QStringLiteral("詳細"));
    QVBoxLayout* detailRows = settingsform::sectionLayout(details);
    settingsform::addValueRow(detailRows, QStringLiteral("xattr 内蔵 → リソースフォークの切り替え"),
                              QStringLiteral("元のサイズ > 16 KiB"));
    settingsform::addValueRow(detailRows, QStringLiteral("xattr の上限"), QStringLiteral("3,802 バイト"));
    settingsform::addValueRow(detailRows, QStringLiteral("チャンクサイズ"), QStringLiteral("64 KiB"));
    form->addStretch(1);
}

}  // namespace tolvane::views
