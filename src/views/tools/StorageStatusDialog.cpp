/*
 * Fills a two-pane window from a StorageStatusModel: a volume list on the left and, on the right,
 * a stack that shows the details, a busy page or one of two placeholders. The first show starts a
 * detection, and the model's changed signal runs refresh(), which reads the model's state again
 * and adjusts the button, the list and the page. A row picked by the user goes to the model's
 * select(), whose signal comes back through refresh(). While the code itself moves the current
 * row, m_syncingList keeps that change from going back to the model.
 */
#include "views/tools/StorageStatusDialog.h"

#include "support/Utf8Text.h"
#include "views/shared/PlainText.h"
#include "views/shared/SharedAnimation.h"
#include "views/shared/SharedLabels.h"
#include "views/shared/StatusColors.h"
#include "views/shared/SymbolIcons.h"
#include "views/tools/ProductName.h"
#include "views/tools/ToolWidgets.h"
#include "views/tools/VolumeDetailView.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tolvane::views {

namespace {

// A content-unavailable page: a large symbol, a title and a description.
QWidget* placeholder(const QString& title, const QString& symbol, const QString& description) {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    QLabel* icon = symbolLabel(symbol, tintColor(VolumeTint::secondary, page->palette()), 48);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel* heading = plainLabel(title);
    QFont font = heading->font();
    // Scales from the label's own font, so a 10 pt label gives a 14 pt heading.
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading, 0, Qt::AlignHCenter);
    QLabel* text = plainLabel(description);
    makeSecondaryCaption(text);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    layout->addStretch();
    return page;
}

QWidget* loadingPage() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->addStretch();
    auto* spinner = new QProgressBar;
    spinner->setRange(0, 0);  // busy
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    layout->addWidget(plainLabel(QStringLiteral("ボリューム情報を取得中…")), 0, Qt::AlignHCenter);
    layout->addStretch();
    return page;
}

}  // namespace

// The empty function makes the model fall back to the shared detector.
StorageStatusDialog::StorageStatusDialog(QWidget* parent) : StorageStatusDialog(parent, {}) {}

StorageStatusDialog::StorageStatusDialog(QWidget* parent, StorageStatusModel::Detect detect)
    : QDialog(parent), m_model(std::move(detect)) {
    setWindowTitle(QStringLiteral("ストレージステータス"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(700, 500);
    resize(940, 700);
    build();
    // Connected only after build(), because refresh() dereferences the widgets created there.
    connect(&m_model, &StorageStatusModel::changed, this, &StorageStatusDialog::refresh);
    // Brings the widgets in line with the still empty model. Nothing is loading yet, so this
    // selects the no-volumes page; the load() in showEvent() then switches to the busy page.
    refresh(true);
}

void StorageStatusDialog::build() {
    auto* layout = new QVBoxLayout(this);
    auto* toolbar = new QHBoxLayout;
    auto* close = new QPushButton(QStringLiteral("閉じる"));
    close->setObjectName(QStringLiteral("closeButton"));
    // QDialog would otherwise let Enter press this button and close the window; the refresh button
    // turns it off for the same reason.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    toolbar->addWidget(close);
    toolbar->addStretch();
    const SymbolLabel refresh = refreshButtonLabel();
    m_refresh = new QPushButton(symbolIcon(refresh.symbol), refresh.text);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    m_refresh->setAutoDefault(false);
    connect(m_refresh, &QPushButton::clicked, this, &StorageStatusDialog::reload);
    toolbar->addWidget(m_refresh);
    layout->addLayout(toolbar);

    auto* splitter = new QSplitter(Qt::Horizontal);
    auto* sidebar = new QWidget;
    auto* sidebarLayout = new QVBoxLayout(sidebar);
    sidebarLayout->setContentsMargins(0, 0, 0, 0);
    QLabel* title = plainLabel(QStringLiteral("ボリューム"));
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    sidebarLayout->addWidget(title);
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("volumeList"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // Runs for the user's picks and for row changes made in code. The captions are tinted before
    // the guard because the highlight moves in both cases.
    connect(m_list, &QListWidget::currentRowChanged, this, [this](int row) {
        tintRowCaptions();
        if (m_syncingList)
            return;
        const auto& volumes = m_model.volumes();
        // The row is -1 when nothing is current; the model's selection then stays as it is.
        if (row >= 0 && row < static_cast<int>(volumes.size()))
            m_model.select(volumes[static_cast<std::size_t>(row)].url);
    });
    sidebarLayout->addWidget(m_list);
    splitter->addWidget(sidebar);

    m_pages = new QStackedWidget;
    m_detail = new VolumeDetailView;
    m_detail->setObjectName(QStringLiteral("detailView"));
    m_loading = loadingPage();
    m_loading->setObjectName(QStringLiteral("loadingPage"));
    m_chooseVolume = placeholder(QStringLiteral("ボリュームを選択"), QStringLiteral("internaldrive"),
                                 QStringLiteral("左の一覧から表示するボリュームを選んでください"));
    m_chooseVolume->setObjectName(QStringLiteral("choosePlaceholder"));
    m_noVolumes = placeholder(QStringLiteral("ボリュームを取得できません"), QStringLiteral("exclamationmark.triangle"),
                              QStringLiteral("マウント済みボリュームが見つかりません"));
    m_noVolumes->setObjectName(QStringLiteral("emptyPlaceholder"));
    // The stack takes ownership of the pages. The cast gives the braced list one element type,
    // since m_detail has a more derived pointer type than the others.
    for (QWidget* page : {static_cast<QWidget*>(m_detail), m_loading, m_chooseVolume, m_noVolumes})
        m_pages->addWidget(page);
    splitter->addWidget(m_pages);
    splitter->setStretchFactor(0, 0);
    // Extra width goes to the details while the sidebar keeps its size. The starting sizes, 240
    // and 700, add up to the dialog's initial width of 940, and the splitter scales them to the
    // space it really gets.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({240, 700});
    layout->addWidget(splitter, 1);
}

void StorageStatusDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can be shown more than once; only the first show detects by itself, later runs come
    // from reload().
    if (!m_started) {
        m_started = true;
        m_model.load();
    }
}

// Does nothing while a detection runs. The button is disabled then too, but reload() is public and
// can be called without it.
void StorageStatusDialog::reload() {
    if (!m_model.isLoading())
        m_model.load();
}

// Safe to call repeatedly: the row and the page are touched only when they differ. The list must
// be rebuilt before the row is set, since rebuilding clears the current row.
void StorageStatusDialog::refresh(bool volumesChanged) {
    m_refresh->setEnabled(!m_model.isLoading());
    if (volumesChanged)
        rebuildList();

    const auto& volumes = m_model.volumes();
    int row = -1;
    // selectedVolume() points into the same vector, so the distance from its start is the index:
    // the third volume gives 2. This relies on rebuildList() adding one row per volume in the
    // model's order. Without a selected volume the row stays -1.
    if (const StorageVolume* selected = m_model.selectedVolume())
        row = static_cast<int>(selected - volumes.data());
    if (m_list->currentRow() != row) {
        // Without the flag the handler would pass this row back to select(), although it came from
        // the model.
        m_syncingList = true;
        m_list->setCurrentRow(row);
        m_syncingList = false;
    }

    // The selected volume is tested before loading, so a repeated detection keeps the current
    // details on screen and the busy page appears only when there is nothing to show.
    if (const StorageVolume* selected = m_model.selectedVolume()) {
        m_detail->setVolume(*selected);
        showPage(m_detail);
    } else if (m_model.isLoading()) {
        showPage(m_loading);
    } else if (!volumes.empty()) {
        // Reached when volumes are listed but the selection is empty or names none of them, as
        // after select() with no mount point.
        showPage(m_chooseVolume);
    } else {
        showPage(m_noVolumes);
    }
}

void StorageStatusDialog::rebuildList() {
    // The model already holds the new volumes while the old rows are being removed, so a row
    // number reported now must not be looked up there.
    m_syncingList = true;
    m_list->clear();
    for (const StorageVolume& volume : m_model.volumes()) {
        auto* item = new QListWidgetItem(m_list);
        QWidget* row = sidebarRow(volume);
        // The list does not measure an item's widget; without this hint the row would get the
        // height of an empty text item.
        item->setSizeHint(row->sizeHint());
        item->setData(Qt::UserRole, QString::fromStdString(support::pathText(volume.url)));
        m_list->setItemWidget(item, row);
    }
    tintRowCaptions();
    m_syncingList = false;
}

void StorageStatusDialog::showPage(QWidget* page) {
    // refresh() often asks for the page already shown; returning here keeps the fade from
    // replaying each time.
    if (m_pages->currentWidget() == page)
        return;
    m_pages->setCurrentWidget(page);
    // Pages change with the shared ease-in-out fade.
    fadeInPage(page);
}

void StorageStatusDialog::tintRowCaptions() {
    // Grey on the selection's blue cannot be read: the selected row's caption
    // takes the selection's text colour, dimmed as the others are.
    for (int row = 0; row < m_list->count(); ++row) {
        QWidget* widget = m_list->itemWidget(m_list->item(row));
        // Finds the caption by the object name given in sidebarRow(), so both must change
        // together. An item without its widget yet is skipped.
        auto* caption = widget != nullptr ? widget->findChild<QLabel*>(QStringLiteral("rowType")) : nullptr;
        if (caption == nullptr)
            continue;
        if (row == m_list->currentRow()) {
            // Takes the Active group explicitly, so the colour does not depend on whether the
            // window has focus.
            QColor color = m_list->palette().color(QPalette::Active, QPalette::HighlightedText);
            color.setAlphaF(0.8);
            colorText(caption, color);
        } else {
            // The secondary tint derives from the caption's own palette.
            caption->setPalette(m_list->palette());
            tintText(caption, StatusTint::secondary);
        }
    }
}

// Returns a row without a parent; rebuildList() hands it to the list, which then owns it.
QWidget* StorageStatusDialog::sidebarRow(const StorageVolume& volume) const {
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->setSpacing(8);
    const QString drive = volume.isLocal ? QStringLiteral("internaldrive.fill") : QStringLiteral("externaldrive.fill");
    QLabel* icon = pictureLabel(drive, 24);
    icon->setObjectName(QStringLiteral("driveIcon"));
    layout->addWidget(icon);
    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    QLabel* name = plainLabel(QString::fromStdString(support::validUtf8(volume.name)));
    name->setObjectName(QStringLiteral("rowName"));
    // A single line keeps the height in the size hint independent of the width.
    name->setWordWrap(false);
    column->addWidget(name);
    auto* line = new QHBoxLayout;
    line->setSpacing(4);
    // Upper case is for display only: "apfs" reads "APFS".
    QLabel* type = plainLabel(QString::fromStdString(support::validUtf8(volume.fileSystemType)).toUpper());
    type->setObjectName(QStringLiteral("rowType"));
    makeSecondaryCaption(type);
    line->addWidget(type);
    if (volume.isEncrypted) {
        QLabel* lock = symbolLabel(QStringLiteral("lock.fill"), tintColor(VolumeTint::secondary, palette()), 11);
        lock->setObjectName(QStringLiteral("encryptedMark"));
        lock->setToolTip(plainToolTip(QStringLiteral("暗号化ボリューム (FileVault 等)")));
        line->addWidget(lock);
    }
    // Independent of the lock above, so an encrypted volume that cannot compress shows both marks.
    if (!volume.capabilities.supportsCompression) {
        QLabel* warning =
            symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), tintColor(VolumeTint::orange, palette()), 11);
        warning->setObjectName(QStringLiteral("noCompressionMark"));
        warning->setToolTip(plainToolTip(QStringLiteral("透過圧縮 (decmpfs) 非対応のボリューム。") + productName() +
                                         QStringLiteral(" では圧縮できません。")));
        line->addWidget(warning);
    }
    line->addStretch();
    column->addLayout(line);
    layout->addLayout(column, 1);
    return row;
}

}  // namespace tolvane::views
