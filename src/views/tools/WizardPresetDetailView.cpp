/*
 * Builds the page over a scan model that it owns and keeps the two in step. Buttons and filters
 * only call the model; its signals come back to refreshState() and refreshSelection(), which set
 * texts, visibility and enabled states from what the model says at that moment. The selection
 * travels both ways between table and model, with m_syncingSelection breaking the circle. Every
 * widget must be built before the first refresh, as the refresh functions use their pointers
 * unchecked. Show and hide events start and stop the scan.
 */
#include "views/tools/WizardPresetDetailView.h"

#include "support/Utf8Text.h"
#include "views/shared/ColumnFitter.h"
#include "views/shared/ColumnWidths.h"
#include "views/shared/PlainText.h"
#include "views/shared/StatusColors.h"
#include "views/shared/SymbolIcons.h"
#include "views/tools/ToolWidgets.h"
#include "views/tools/WizardCandidateTableModel.h"
#include "views/tools/WizardElidedLabel.h"

#include <QCheckBox>
#include <QHideEvent>
#include <QComboBox>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <array>
#include <vector>

namespace tolvane::views {

namespace {

// {"o", "dSYM"} becomes "（.o .dSYM）"; an empty list leaves just the brackets.
QString extensionsText(const std::vector<std::string>& extensions) {
    QStringList parts;
    for (const std::string& extension : extensions) {
        parts << QLatin1Char('.') + QString::fromStdString(extension);
    }
    return QStringLiteral("（") + parts.join(QLatin1Char(' ')) + QStringLiteral("）");
}

}  // namespace

// The header, filters and status go into the layout first, then the table with all the spare
// height, then the footer. The model's signals are connected after that, since their slots reach
// into each of these parts.
WizardPresetDetailView::WizardPresetDetailView(std::unique_ptr<WizardScanModel> scan, QWidget* parent)
    : QWidget(parent), m_scan(std::move(scan)) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->addWidget(buildHeader());
    layout->addWidget(divider(this));
    layout->addWidget(buildFilters());
    layout->addWidget(divider(this));
    layout->addWidget(buildStatus());

    m_tableModel = new WizardCandidateTableModel(*m_scan, this);
    m_table = new QTableView(this);
    m_table->setModel(m_tableModel);
    // The highlighted rows and the check boxes show one selection: a click
    // on a row (its check box included) adds or removes that row alone.
    m_table->setSelectionMode(QAbstractItemView::MultiSelection);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    m_table->setWordWrap(false);
    m_table->setTextElideMode(Qt::ElideMiddle);
    // The indicator has to be set before sorting is enabled: setSortingEnabled(true) sorts at once
    // by whatever the indicator shows, so the table starts with the largest files on top.
    m_table->horizontalHeader()->setSortIndicator(WizardCandidateTableModel::size, Qt::DescendingOrder);
    m_table->setSortingEnabled(true);
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Minimum and ideal widths; at the sheet's default size the ideal ones
    // do not all fit, and "場所" would start beyond the right edge.
    static constexpr std::array<ColumnWidthRange, WizardCandidateTableModel::columnCount_> ranges{
        {{220, 320}, {80, 100}, {80, 100}, {110, 140}, {160, 240}}};
    // Called with the width there is to share out. The minimum widths add up to 650 and the ideal
    // ones to 900. `ranges` is static, so the lambda can use it without a capture after the
    // constructor has returned.
    new ColumnFitter(*m_table->horizontalHeader(), [this](int room) {
        const std::vector<int> widths = fittedColumnWidths(ranges, room);
        for (int column = 0; column < WizardCandidateTableModel::columnCount_; ++column) {
            m_table->setColumnWidth(column, widths[static_cast<std::size_t>(column)]);
        }
    });
    layout->addWidget(m_table, 1);
    layout->addWidget(divider(this));
    layout->addWidget(buildFooter());

    // Both signals lead to the same full refresh, because new rows can change the empty state and
    // the buttons as much as a change of scan state does.
    connect(m_scan.get(), &WizardScanModel::stateChanged, this, &WizardPresetDetailView::refreshState);
    connect(m_scan.get(), &WizardScanModel::rowsChanged, this, &WizardPresetDetailView::refreshState);
    connect(m_scan.get(), &WizardScanModel::selectionChanged, this, &WizardPresetDetailView::refreshSelection);
    // After the table model's own reset (connected first): rows moved.
    connect(m_scan.get(), &WizardScanModel::rowsChanged, this, &WizardPresetDetailView::showSelectionInTable);
    connect(m_scan.get(), &WizardScanModel::selectionChanged, this, &WizardPresetDetailView::showSelectionInTable);
    // The selection model exists only since setModel() above. Giving the table another model would
    // replace it and leave this connection behind on the old one.
    connect(m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &WizardPresetDetailView::takeSelectionFromTable);
    // No signal has arrived yet, so the texts and row visibility get their first values here.
    refreshState();
}

// m_scan is destroyed before QWidget deletes the child objects. The table model, which was built
// on the scan, must therefore not use it in its own destructor.
WizardPresetDetailView::~WizardPresetDetailView() = default;

QWidget* WizardPresetDetailView::buildHeader() {
    const WizardPreset& preset = m_scan->preset();
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(symbolLabel(QString::fromStdString(preset.icon),
                               palette().color(QPalette::Active, QPalette::Highlight), 40, header),
                   0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    QLabel* title = plainLabel(QString::fromStdString(preset.title), header);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    texts->addWidget(title);
    // A path is bytes and need not be valid UTF-8, hence the pass through validUtf8() before it
    // becomes a QString. The cut is made at the left, so the folder's own name stays readable.
    auto* path =
        new WizardElidedLabel(QString::fromStdString(support::validUtf8(preset.displayPath())), Qt::ElideLeft, header);
    path->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    tintText(path, StatusTint::secondary);
    texts->addWidget(path);
    QLabel* subtitle = plainLabel(QString::fromStdString(preset.subtitle), header);
    subtitle->setWordWrap(true);
    tintText(subtitle, StatusTint::secondary);
    texts->addWidget(subtitle);
    row->addLayout(texts, 1);

    m_scanButton = new QPushButton(this);
    // In a dialog, an auto-default button becomes the default while it has the focus and would
    // take Return away from m_register.
    m_scanButton->setAutoDefault(false);
    // One button both stops and starts; the state is read at the click, not taken from the label.
    // The folder is checked again because it may have vanished since the last refresh, in which
    // case the click does nothing.
    connect(m_scanButton, &QPushButton::clicked, this, [this] {
        if (m_scan->isScanning()) {
            m_scan->stop();
        } else if (m_scan->preset().isFolderPresent()) {
            m_scan->startScan();
        }
    });
    row->addWidget(m_scanButton, 0, Qt::AlignTop);
    return header;
}

QWidget* WizardPresetDetailView::buildFilters() {
    const WizardPreset& preset = m_scan->preset();
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    // The warning row is created only for presets that have one, so nothing has to hide it later.
    if (preset.volatilityWarning) {
        auto* warning = new QHBoxLayout;
        warning->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"),
                                       statusColor(StatusTint::orange, palette()), 14, section),
                           0, Qt::AlignTop);
        QLabel* text = plainLabel(QString::fromStdString(*preset.volatilityWarning), section);
        text->setWordWrap(true);
        makeSecondaryCaption(text);
        tintText(text, StatusTint::orange);
        warning->addWidget(text, 1);
        column->addLayout(warning);
    }
    auto* row = new QHBoxLayout;
    // Without priority extensions no check box is made and m_extensionFilter stays null, so
    // callers of extensionFilter() must test it. The condition also guards the dereference of
    // priorityExtensions below.
    if (m_scan->hasPriorityExtensions()) {
        m_extensionFilter = new QCheckBox(QStringLiteral("拡張子フィルタ"), section);
        // Set before the signal is connected, so showing the model's own value does not report it
        // back as a user's change.
        m_extensionFilter->setChecked(m_scan->useExtensionFilter());
        m_extensionFilter->setToolTip(
            plainToolTip(QStringLiteral("OFF にすると配下のすべての拡張子を対象にスキャンします")));
        connect(m_extensionFilter, &QCheckBox::toggled, this, [this](bool on) { m_scan->setUseExtensionFilter(on); });
        row->addWidget(m_extensionFilter);
        QLabel* list = plainLabel(extensionsText(*preset.priorityExtensions), section);
        makeSecondaryCaption(list);
        row->addWidget(list);
    } else {
        QLabel* none = plainLabel(QStringLiteral("拡張子フィルタなし（配下すべてを対象）"), section);
        makeSecondaryCaption(none);
        row->addWidget(none);
    }
    row->addSpacing(16);
    row->addWidget(plainLabel(QStringLiteral("最終更新"), section));
    m_agePicker = new QComboBox(section);
    m_agePicker->setMaximumWidth(200);
    for (const auto& choice : WizardScanModel::ageChoices()) {
        // The number of days travels as item data, so the handler below does not depend on the
        // label's wording or on the order of the choices.
        m_agePicker->addItem(QString::fromUtf8(choice.label), choice.days);
    }
    // findData() gives -1 when the model's age is not among the choices; max() turns that into 0,
    // so the first entry is shown rather than a blank box. As with the check box, this comes
    // before the connection.
    m_agePicker->setCurrentIndex(std::max(0, m_agePicker->findData(m_scan->minimumAgeDays())));
    m_agePicker->setToolTip(plainToolTip(QStringLiteral(
        "これより最近更新されたファイルは除外します。書き込み中のファイルを圧縮して効果が消える事故を防ぐ用途。")));
    connect(m_agePicker, &QComboBox::currentIndexChanged, this,
            [this](int index) { m_scan->setMinimumAgeDays(m_agePicker->itemData(index).toInt()); });
    row->addWidget(m_agePicker);
    row->addStretch();
    QLabel* minimum = plainLabel(QStringLiteral("最小サイズ: 64 KB"), section);
    makeSecondaryCaption(minimum);
    row->addWidget(minimum);
    column->addLayout(row);
    return section;
}

// Creates three blocks stacked in one column: progress, error and empty state. refreshState()
// shows one of them at most, and none when a finished scan has candidates. Their texts start empty
// and are filled there too.
QWidget* WizardPresetDetailView::buildStatus() {
    auto* block = new QWidget(this);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);

    m_scanningRow = new QWidget(block);
    auto* scanning = new QHBoxLayout(m_scanningRow);
    scanning->setContentsMargins(0, 0, 0, 0);
    auto* spinner = new QProgressBar(m_scanningRow);
    // A range from 0 to 0 turns the bar into a busy indicator, as there is no known end to count
    // towards.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(40, 8);
    scanning->addWidget(spinner);
    m_statusText = plainLabel(QString(), m_scanningRow);
    tintText(m_statusText, StatusTint::secondary);
    scanning->addWidget(m_statusText, 1);
    column->addWidget(m_scanningRow);

    m_errorRow = new QWidget(block);
    auto* error = new QHBoxLayout(m_errorRow);
    error->setContentsMargins(0, 0, 0, 0);
    error->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"),
                                 statusColor(StatusTint::orange, palette()), 16, m_errorRow));
    m_errorText = plainLabel(QString(), m_errorRow);
    m_errorText->setWordWrap(true);
    tintText(m_errorText, StatusTint::orange);
    error->addWidget(m_errorText, 1);
    column->addWidget(m_errorRow);

    m_emptyState = new QWidget(block);
    auto* empty = new QVBoxLayout(m_emptyState);
    empty->addWidget(
        symbolLabel(QStringLiteral("tray"), statusColor(StatusTint::secondary, palette()), 40, m_emptyState), 0,
        Qt::AlignHCenter);
    QLabel* heading = plainLabel(QStringLiteral("該当するファイルがありません"), m_emptyState);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    // Scaled from the inherited size, so the heading follows the application font: 10 points
    // become 12.
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.2);
    heading->setFont(headingFont);
    empty->addWidget(heading, 0, Qt::AlignHCenter);
    m_emptySentence = plainLabel(QString(), m_emptyState);
    m_emptySentence->setAlignment(Qt::AlignCenter);
    m_emptySentence->setWordWrap(true);
    tintText(m_emptySentence, StatusTint::secondary);
    empty->addWidget(m_emptySentence);
    column->addWidget(m_emptyState);
    return block;
}

// The label and the enabled states of the three buttons are left unset here; refreshSelection()
// supplies them. The selection buttons change only the model, and the table follows through its
// signal.
QWidget* WizardPresetDetailView::buildFooter() {
    auto* footer = new QWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(0, 0, 0, 0);
    m_footer = plainLabel(QString(), footer);
    tintText(m_footer, StatusTint::secondary);
    row->addWidget(m_footer);
    row->addStretch();
    m_selectAll = new QPushButton(QStringLiteral("全選択"), footer);
    m_clearSelection = new QPushButton(QStringLiteral("選択解除"), footer);
    m_register = new QPushButton(symbolIcon(QStringLiteral("plus.circle.fill")), QStringLiteral("選択を登録"), footer);
    m_selectAll->setAutoDefault(false);
    m_clearSelection->setAutoDefault(false);
    // Return presses it (the sheet's dialog routes Return to its default button).
    m_register->setDefault(true);
    QFont prominent = m_register->font();
    prominent.setBold(true);
    m_register->setFont(prominent);
    row->addWidget(m_selectAll);
    row->addWidget(m_clearSelection);
    row->addWidget(m_register);
    connect(m_selectAll, &QPushButton::clicked, this, [this] { m_scan->selectAll(); });
    connect(m_clearSelection, &QPushButton::clicked, this, [this] { m_scan->clearSelection(); });
    connect(m_register, &QPushButton::clicked, this, [this] {
        // The button is disabled while nothing is selected; the check keeps an empty selection
        // from being registered even if a click arrives before that state is brought up to date.
        if (!m_scan->selection().empty()) {
            m_scan->registerSelection();
        }
    });
    return footer;
}

// Derives the whole status area from the model instead of tracking changes, so it can run at any
// time and any number of times.
void WizardPresetDetailView::refreshState() {
    const bool scanning = m_scan->isScanning();
    m_scanButton->setText(scanning ? QStringLiteral("停止") : QStringLiteral("再スキャン"));
    // Stopping stays possible even if the folder disappears during the scan; only starting needs
    // the folder.
    m_scanButton->setEnabled(scanning || m_scan->preset().isFolderPresent());
    m_scanningRow->setVisible(scanning);
    m_statusText->setText(QString::fromStdString(m_scan->progressText()));
    // An error left in the model is not shown while a scan runs. The test for a value also makes
    // the dereference below valid.
    const bool failed = !scanning && m_scan->scanError().has_value();
    m_errorRow->setVisible(failed);
    if (failed) {
        m_errorText->setText(QString::fromStdString(*m_scan->scanError()));
    }
    // Looks at candidates(), while the select-all button goes by displayedCandidates().
    m_emptyState->setVisible(!scanning && !failed && m_scan->candidates().empty());
    // The advice to switch the filter off is given only if there is a filter and it is on;
    // otherwise the sentence names the exclusions that remain.
    m_emptySentence->setText(
        m_scan->useExtensionFilter() && m_scan->hasPriorityExtensions()
            ? QStringLiteral("拡張子フィルタを OFF にすると配下の他のファイルも候補に含められます。")
            : QStringLiteral("64 KB 未満のファイルや既圧縮ファイルは除外されています。"));
    // The footer text and the buttons depend on the rows as well, so a state change must refresh
    // them too.
    refreshSelection();
}

// Also run on its own when just the selection changes, which spares the folder lookup that
// refreshState() makes.
void WizardPresetDetailView::refreshSelection() {
    m_footer->setText(QString::fromStdString(m_scan->footerText()));
    m_selectAll->setEnabled(!m_scan->displayedCandidates().empty());
    const bool any = !m_scan->selection().empty();
    m_clearSelection->setEnabled(any);
    m_register->setEnabled(any);
}

// Copies the model's selection to the table. It relies on table row n showing entry n of
// displayedCandidates(), which is why it must run after the table model has taken in the new rows.
void WizardPresetDetailView::showSelectionInTable() {
    if (m_syncingSelection) {
        return;
    }
    // select() below makes the selection model emit selectionChanged; with the flag set,
    // takeSelectionFromTable() ignores it instead of writing the same selection back.
    m_syncingSelection = true;
    QItemSelection rows;
    const auto shown = m_scan->displayedCandidates();
    const int lastColumn = WizardCandidateTableModel::columnCount_ - 1;
    for (int row = 0; row < static_cast<int>(shown.size()); ++row) {
        if (m_scan->isSelected(shown[static_cast<std::size_t>(row)].url)) {
            // The range runs from the first to the last column, so the whole row is highlighted.
            rows.select(m_tableModel->index(row, 0), m_tableModel->index(row, lastColumn));
        }
    }
    // One call with ClearAndSelect also drops rows that are no longer selected, and an empty
    // `rows` clears the table's selection.
    m_table->selectionModel()->select(rows, QItemSelectionModel::ClearAndSelect);
    m_syncingSelection = false;
}

// Copies the table's selection to the model. The arguments hold just what changed, so rows not
// mentioned keep their state in the model.
void WizardPresetDetailView::takeSelectionFromTable(const QItemSelection& selected, const QItemSelection& deselected) {
    if (m_syncingSelection) {
        return;
    }
    // Each setSelected() may make the model announce a change; the flag stops
    // showSelectionInTable() from resetting the table halfway through. refreshSelection() does not
    // test it, so the footer still keeps up.
    m_syncingSelection = true;
    const auto shown = m_scan->displayedCandidates();
    const auto apply = [&](const QItemSelection& change, bool on) {
        for (const QModelIndex& index : change.indexes()) {
            // indexes() lists every cell, so a fully selected row turns up once per column; column
            // 0 stands for the row. The bound guards against a row the list does not hold.
            if (index.column() == 0 && index.row() < static_cast<int>(shown.size())) {
                m_scan->setSelected(shown[static_cast<std::size_t>(index.row())].url, on);
            }
        }
    };
    apply(deselected, false);
    apply(selected, true);
    m_syncingSelection = false;
}

// A scan that finished, or that the user stopped with the button, is not repeated when the page
// returns, since neither sets m_stoppedByHiding. Restoring a minimised window starts nothing for
// the same reason.
void WizardPresetDetailView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Appearing starts a scan: the first time, and again after leaving the
    // page stopped one.
    if (!m_started || m_stoppedByHiding) {
        m_started = true;
        m_stoppedByHiding = false;
        m_scan->startScan();
    }
}

void WizardPresetDetailView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimised window is still on screen for the user: its scan goes on
    // (a stopped one would end in a false "該当するファイルがありません").
    if (event->spontaneous()) {
        // Spontaneous events come from the window system, not from the application hiding the
        // page.
        return;
    }
    if (m_scan->isScanning()) {
        // Noted before stop(), as isScanning() may no longer tell afterwards. Without the flag,
        // showEvent() would leave the page with an unfinished result.
        m_stoppedByHiding = true;
    }
    m_scan->stop();
}

}  // namespace tolvane::views
