/*
 * Builds a fixed-width, window-modal dialog from one pending warning: an icon beside the title and
 * the folder's name, a bulleted list of points, and two buttons. Both buttons go through QDialog's
 * accept and reject, and the sheet's own signals are derived from those results, so a caller needs
 * to listen only to continued and cancelled.
 */
#include "views/main/CloudFolderWarningSheet.h"

#include "views/main/RegistrationTexts.h"
#include "views/main/WindowWidgets.h"
#include "views/shared/SymbolIcons.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvane::views {

CloudFolderWarningSheet::CloudFolderWarningSheet(const PendingCloudWarning& warning, QWidget* parent)
    : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(cloudWarningTitle(warning.service));
    setFixedWidth(480);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    auto* icon = new QLabel(this);
    icon->setPixmap(symbolIcon(QStringLiteral("exclamationmark.icloud.fill")).pixmap(36, 36));
    tintText(icon, StatusTint::orange);
    header->addWidget(icon, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    m_title = textLabel(cloudWarningTitle(warning.service), this);
    m_title->setFont(scaledFont(font(), 1.05, true));
    titles->addWidget(m_title);
    auto* name = new MiddleElidedLabel(this);
    // The name may be longer than the fixed width allows, so it is shortened in the middle instead
    // of widening the sheet.
    name->setFullText(folderSheetTitle(std::filesystem::path(warning.url)));
    tintText(name, StatusTint::secondary);
    titles->addWidget(name);
    header->addLayout(titles, 1);
    column->addLayout(header);

    auto* points = new QVBoxLayout;
    points->setSpacing(8);
    for (const QString& point : cloudWarningPoints()) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* bullet = textLabel(QStringLiteral("•"), this);
        tintText(bullet, StatusTint::secondary);
        // Aligned to the top, the bullet stays beside the first line when its text wraps.
        row->addWidget(bullet, 0, Qt::AlignTop);
        // Our own text: escaped, then the marked passages made bold.
        auto* text = new QLabel(emphasisHtml(point), this);
        text->setTextFormat(Qt::RichText);
        text->setWordWrap(true);
        tintText(text, StatusTint::secondary);
        row->addWidget(text, 1);
        m_points.push_back(text);
        points->addLayout(row);
    }
    column->addLayout(points);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    // Push buttons in a dialog are auto-default, so a focused cancel button would otherwise take
    // over Return from the default button.
    m_cancel->setAutoDefault(false);
    m_continue = new QPushButton(QStringLiteral("それでも登録"), this);
    m_continue->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_continue);
    column->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_continue, &QPushButton::clicked, this, &QDialog::accept);
    connect(this, &QDialog::accepted, this, &CloudFolderWarningSheet::continued);
    // Escape reaches QDialog::reject without a click, so listening to the dialog's result covers
    // it as well as the button.
    connect(this, &QDialog::rejected, this, &CloudFolderWarningSheet::cancelled);
}

QString CloudFolderWarningSheet::titleText() const {
    return m_title->text();
}

}  // namespace tolvane::views
