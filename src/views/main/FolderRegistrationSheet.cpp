/*
 * Lays out the registration sheet and ties its widgets to the model through signals. Input reaches
 * the model through the toggled, clicked and rejected signals, and `changed` leads to refresh(),
 * which reads the switch, count and error afresh instead of tracking what differs. Closing works
 * in both directions: rejecting the dialog cancels the model, and a finished model accepts the
 * dialog if it is still visible.
 */
#include "views/main/FolderRegistrationSheet.h"

#include "views/main/RegistrationTexts.h"
#include "views/main/WindowWidgets.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvane::views {

FolderRegistrationSheet::FolderRegistrationSheet(std::unique_ptr<FolderRegistrationModel> model, QWidget* parent)
    : QDialog(parent), m_model(std::move(model)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(folderSheetTitle(m_model->folderURL()));
    setFixedWidth(420);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(4);
    auto* title = textLabel(folderSheetTitle(m_model->folderURL()), this);
    title->setFont(scaledFont(font(), 1.4, true));
    heading->addWidget(title);
    auto* location = new MiddleElidedLabel(this);
    location->setFont(scaledFont(font(), 0.85));
    tintText(location, StatusTint::secondary);
    location->setFullText(folderSheetLocation(m_model->folderURL()));
    heading->addWidget(location);
    column->addLayout(heading);

    m_subfolders = new QCheckBox(QStringLiteral("サブフォルダを含む"), this);
    m_subfolders->setChecked(m_model->includeSubfolders());
    column->addWidget(m_subfolders);

    auto* countRow = new QHBoxLayout;
    countRow->addWidget(textLabel(QStringLiteral("対象ファイル数:"), this));
    m_counting = new QProgressBar(this);
    // An empty range makes the bar a busy indicator, as the total is unknown while counting.
    m_counting->setRange(0, 0);
    m_counting->setTextVisible(false);
    m_counting->setFixedSize(48, 10);
    countRow->addWidget(m_counting);
    m_count = textLabel(QString(), this);
    countRow->addWidget(m_count);
    countRow->addStretch();
    column->addLayout(countRow);

    m_error = textLabel(QString(), this);
    m_error->setFont(scaledFont(font(), 0.85));
    m_error->setWordWrap(true);
    tintText(m_error, StatusTint::red);
    column->addWidget(m_error);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_cancel = new QPushButton(QStringLiteral("キャンセル"), this);
    // With auto-default left on, this button would take over Return from the register button
    // whenever it had the focus.
    m_cancel->setAutoDefault(false);
    m_register = new QPushButton(QStringLiteral("登録"), this);
    m_register->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_register);
    column->addLayout(buttons);

    connect(m_subfolders, &QCheckBox::toggled, m_model.get(), &FolderRegistrationModel::setIncludeSubfolders);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_register, &QPushButton::clicked, m_model.get(), &FolderRegistrationModel::registerFolder);
    // Escape, the window's close button and "キャンセル" all reject.
    connect(this, &QDialog::rejected, m_model.get(), &FolderRegistrationModel::cancel);
    connect(m_model.get(), &FolderRegistrationModel::finished, this, [this] {
        // On rejection the dialog is hidden before `rejected` is emitted, and cancel() then emits
        // `finished`; the visibility test keeps that path from closing it a second time as
        // accepted.
        if (isVisible()) {
            done(QDialog::Accepted);
        }
    });
    connect(m_model.get(), &FolderRegistrationModel::changed, this, &FolderRegistrationSheet::refresh);
    // Fills the widgets once by hand, since the model has not emitted `changed` to this sheet yet.
    refresh();
}

// m_model goes before the QDialog base does, so the count threads are joined while the child
// widgets still exist.
FolderRegistrationSheet::~FolderRegistrationSheet() = default;

void FolderRegistrationSheet::open() {
    QDialog::open();
    m_model->start();
}

// Covers a sheet shown by show() or exec() and not by open().
void FolderRegistrationSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_model->start();  // no second count: start() runs once
}

void FolderRegistrationSheet::refresh() {
    const bool counting = m_model->isCounting();
    m_counting->setVisible(counting);
    // The bar and the label take turns in the row; the model keeps its previous number during a
    // recount, but the label showing it is hidden.
    m_count->setVisible(!counting);
    const auto count = m_model->fileCount();
    m_count->setText(fileCountText(count));
    // Both branches set font and colour because the label goes back and forth: a number may be
    // followed by a failed count, which leaves no value.
    if (count) {
        QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        digits.setBold(true);
        m_count->setFont(digits);
        colorText(m_count, palette().color(QPalette::WindowText));
    } else {
        m_count->setFont(font());
        tintText(m_count, StatusTint::secondary);
    }
    m_error->setText(m_model->errorMessage());
    m_error->setVisible(!m_model->errorMessage().isEmpty());
    // Setting the state the box already has emits no `toggled`, so this does not loop back into
    // the model.
    m_subfolders->setChecked(m_model->includeSubfolders());
}

}  // namespace tolvane::views
