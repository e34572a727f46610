/*
 * Shows the history as a filterable, sortable table with copy and delete actions. State lives in
 * the screen's model: user input changes it through the table model, and afterModelChange then
 * puts the selection back and redraws the surrounding controls. Entries arrive as snapshots, from
 * the loader or from setEntries, and both go through applySnapshot. Selection flows both ways,
 * from the view into the model on user input and back after a change, with m_restoringSelection
 * keeping the second from feeding the first. Deleting ends in a reload when it succeeds.
 */
#include "views/info/LogScreen.h"

#include "support/Log.h"
#include "views/info/LogTableModel.h"
#include "views/shared/ErrorDescription.h"
#include "views/shared/FilterOption.h"
#include "views/shared/StatusColors.h"
#include "views/shared/SymbolIcons.h"

#include <QAction>
#include <QActionGroup>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelection>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include <exception>

namespace tolvane::views {

namespace {

// Indexes into m_stack, so the order must match the addWidget calls in the constructor.
enum Page { noHistoryPage, noMatchPage, tablePage };

// Shortens one column's texts in the middle, where the view's own mode
// applies to every column.
class MiddleElisionDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The base call fills the option from the index and the view, so the elide mode has to be set
    // after it.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideMiddle;
    }
};

// Builds a centred icon, heading and line of text. The stretches above and below keep the group in
// the middle, and the box belongs to the given parent.
QWidget* placeholder(const QString& symbol, const QString& title, const QString& description, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    auto* icon = new QLabel(box);
    icon->setPixmap(symbolIcon(symbol).pixmap(48, 48));
    auto* heading = new QLabel(title, box);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.3);
    heading->setFont(headingFont);
    auto* text = new QLabel(description, box);
    text->setForegroundRole(QPalette::PlaceholderText);
    layout->addStretch();
    for (QLabel* label : {icon, heading, text}) {
        label->setAlignment(Qt::AlignCenter);
        label->setTextFormat(Qt::PlainText);
        layout->addWidget(label);
    }
    layout->addStretch();
    return box;
}

}  // namespace

LogScreen::LogScreen(LogScreenEnvironment environment, QWidget* parent)
    : QWidget(parent), m_environment(std::move(environment)) {
    setMinimumSize(720, 480);
    // The clipboard is replaceable; without a replacement the application's own is used, so
    // copyTSV can call it untested.
    if (!m_environment.copyToClipboard) {
        m_environment.copyToClipboard = [](const QString& text) { QGuiApplication::clipboard()->setText(text); };
    }
    // The table model works on the screen's m_model. Changes that affect the rows go through its
    // update or sort, so that the view learns of them.
    m_tableModel = new LogTableModel(m_model, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeToolbar());

    m_stack = new QStackedWidget(this);
    m_stack->addWidget(placeholder(QStringLiteral("clock.badge.xmark"), QStringLiteral("履歴がまだありません"),
                                   QStringLiteral("圧縮 / 解除を実行するとここに記録されます"), m_stack));
    m_stack->addWidget(placeholder(QStringLiteral("magnifyingglass"), QStringLiteral("該当する履歴なし"),
                                   QStringLiteral("フィルタを変更してください"), m_stack));
    m_table = new QTableView(m_stack);
    m_table->setModel(m_tableModel);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_table->setTextElideMode(Qt::ElideRight);
    // A delegate set for a column is not owned by the view, so the table is given as its parent.
    m_table->setItemDelegateForColumn(static_cast<int>(LogColumn::targetPath), new MiddleElisionDelegate(m_table));
    m_table->setWordWrap(false);
    m_table->setShowGrid(false);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The row height is derived from the font and fixed, which spares the view from measuring
    // rows.
    m_table->verticalHeader()->setDefaultSectionSize(m_table->fontMetrics().height() + 8);
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // Set before the handlers below are connected, so neither this nor the initial widths trigger
    // a sort or a clamp.
    header->setSortIndicator(static_cast<int>(LogColumn::executedAt), Qt::DescendingOrder);
    header->setStretchLastSection(true);
    for (int column = 0; column < logColumnCount; ++column) {
        header->resizeSection(column, columnWidths(static_cast<LogColumn>(column)).ideal);
    }
    connect(header, &QHeaderView::sectionResized, this,
            [this](int logicalIndex, int, int newSize) { clampSection(logicalIndex, newSize); });
    // The view's own sorting is not switched on; the header only reports the new indicator and the
    // sort is done here, so that afterModelChange can follow it.
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this](int column, Qt::SortOrder order) {
        if (!isSortable(static_cast<LogColumn>(column))) {
            // Columns without a sort value keep the current sort and its arrow.
            QHeaderView* h = m_table->horizontalHeader();
            // Putting the arrow back would emit the same signal again and run a needless second
            // sort.
            const QSignalBlocker blocker(h);
            h->setSortIndicator(
                static_cast<int>(m_model.sortColumn()),
                m_model.sortOrder() == LogScreenModel::SortOrder::ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
            return;
        }
        m_tableModel->sort(column, order);
        afterModelChange();
    });
    // Carries the view's selection changes into the model. The signal gives only differences, so
    // newly selected rows are added and deselected ones removed, and the rest of the model's
    // selection stays.
    connect(
        m_table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
        [this](const QItemSelection& selected, const QItemSelection& deselected) {
            // The model is the source of this change, so there is nothing to carry back.
            if (m_restoringSelection) {
                return;
            }
            for (const auto& [selection, isSelected] : {std::pair{&selected, true}, std::pair{&deselected, false}}) {
                std::vector<int> rows;
                for (const QItemSelectionRange& range : *selection) {
                    // Whole rows are selected, so the vertical bounds of a range are enough: top 3
                    // and bottom 5 give rows 3, 4 and 5.
                    for (int row = range.top(); row <= range.bottom(); ++row) {
                        rows.push_back(row);
                    }
                }
                m_model.selectShown(rows, isSelected);
            }
            refreshChrome();
        });
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_table, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        if (QMenu* menu = contextMenuAt(position)) {
            // popup returns immediately, so the menu must delete itself on close; otherwise it
            // would stay until the screen goes.
            menu->setAttribute(Qt::WA_DeleteOnClose);
            menu->popup(m_table->viewport()->mapToGlobal(position));
        }
    });
    m_stack->addWidget(m_table);
    layout->addWidget(m_stack, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);
    layout->addWidget(makeFooter());

    m_loader = new HistoryLoader(m_environment.readHistory, this);
    connect(m_loader, &HistoryLoader::loaded, this, &LogScreen::applySnapshot);
    // A failed reading leaves the model as it is but still counts as a reading, so the
    // placeholders may be shown from now on.
    connect(m_loader, &HistoryLoader::failed, this, [this] {
        m_hasReading = true;
        refreshChrome();
    });
    // Brings titles, buttons and footer in line with the still empty model before the first
    // reading arrives.
    afterModelChange();
}

LogScreen::~LogScreen() = default;

// Creates the button with an empty menu and hands the new action group back through the reference.
// The menu owns the group and the button owns the menu, so they go together.
QToolButton* LogScreen::makeFilterButton(QActionGroup*& group) {
    auto* button = new QToolButton(this);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* menu = new QMenu(button);
    group = new QActionGroup(menu);
    button->setMenu(menu);
    return button;
}

QWidget* LogScreen::makeToolbar() {
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 8, 6);

    m_operationButton = makeFilterButton(m_operationGroup);
    for (const OperationFilter filter : allOperationFilters) {
        m_operationButton->menu()->addAction(filterOptionLabel(m_operationGroup, rawValue(filter), label(filter)));
    }
    // The action's data holds the filter's raw value. An action whose data names no filter is
    // ignored.
    connect(m_operationGroup, &QActionGroup::triggered, this, [this](QAction* action) {
        if (const auto filter = operationFilterFromRaw(action->data().toString())) {
            m_tableModel->update([&](LogScreenModel& model) { model.setOperationFilter(*filter); });
            afterModelChange();
        }
    });
    m_resultButton = makeFilterButton(m_resultGroup);
    for (const ResultFilter filter : allResultFilters) {
        m_resultButton->menu()->addAction(filterOptionLabel(m_resultGroup, rawValue(filter), label(filter)));
    }
    connect(m_resultGroup, &QActionGroup::triggered, this, [this](QAction* action) {
        if (const auto filter = resultFilterFromRaw(action->data().toString())) {
            m_tableModel->update([&](LogScreenModel& model) { model.setResultFilter(*filter); });
            afterModelChange();
        }
    });

    m_copyAction = new QAction(symbolIcon(QStringLiteral("doc.on.doc")), QStringLiteral("コピー"), this);
    m_copyAction->setShortcut(QKeySequence::Copy);
    // The focused search field takes Ctrl+C first (it claims the standard copy keys).
    m_copyAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    // Attached to the screen itself, so the shortcut works while the focus is on the screen or one
    // of its children, and not just through the button.
    addAction(m_copyAction);
    // The lambda drops the signal's checked flag, which copyTSV has no parameter for.
    connect(m_copyAction, &QAction::triggered, this, [this] { copyTSV(); });
    m_copyButton = new QToolButton(bar);
    m_copyButton->setDefaultAction(m_copyAction);
    m_copyButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);

    m_search = new QLineEdit(bar);
    m_search->setPlaceholderText(QStringLiteral("パスで検索"));
    m_search->setClearButtonEnabled(true);
    m_search->setMinimumWidth(220);
    m_search->setMaximumWidth(320);
    // Runs on each change of the text, also when the clear button empties it, so the rows follow
    // the typing.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_tableModel->update([&](LogScreenModel& model) { model.setSearchQuery(text); });
        afterModelChange();
    });

    row->addWidget(m_operationButton);
    row->addWidget(m_resultButton);
    row->addWidget(m_copyButton);
    row->addStretch();
    row->addWidget(m_search);
    return bar;
}

QWidget* LogScreen::makeFooter() {
    auto* footer = new QWidget(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    m_counts = new QLabel(footer);
    // Separates the counts from the total, and is therefore shown and hidden together with the
    // total in refreshChrome.
    m_dot = new QLabel(QStringLiteral("·"), footer);
    m_total = new QLabel(footer);
    QPalette green = m_total->palette();
    green.setColor(QPalette::WindowText, statusColor(StatusTint::green, palette()));
    m_total->setPalette(green);
    m_counts->setForegroundRole(QPalette::PlaceholderText);
    for (QLabel* label : {m_counts, m_dot, m_total}) {
        label->setTextFormat(Qt::PlainText);
        row->addWidget(label);
    }
    row->addStretch();
    m_deleteButton = new QPushButton(symbolIcon(QStringLiteral("trash")), QStringLiteral("全削除"), footer);
    connect(m_deleteButton, &QPushButton::clicked, this, &LogScreen::confirmDeleteAll);
    row->addWidget(m_deleteButton);
    return footer;
}

// Starts a reading and leaves the present rows in place; the answer comes through the loader's
// loaded or failed signal.
void LogScreen::reload() {
    m_loader->reload();
}

// Takes the same path as a loaded snapshot, without any reading by the loader.
void LogScreen::setEntries(std::vector<LogRow> rows) {
    applySnapshot(makeHistorySnapshot(std::move(rows)));
}

// Replaces the entries in one update, so the view sees a single change. The old snapshot is moved
// out of the model and handed to the loader's retire instead of being dropped inside the update.
void LogScreen::applySnapshot(const HistorySnapshot& snapshot) {
    m_hasReading = true;
    HistorySnapshot previous;
    m_tableModel->update([&](LogScreenModel& model) { previous = model.setSnapshot(snapshot); });
    m_loader->retire(std::move(previous));
    afterModelChange();
}

// Rebuilds the view's selection from the model's, whose marks belong to entries and not to row
// numbers. Adjacent selected rows are joined into one range, so a long selection needs few ranges.
void LogScreen::restoreSelection() {
    QItemSelection selection;
    int first = -1;
    const int count = m_model.shownCount();
    // Goes one step past the last row: that extra step counts as not selected and closes a run
    // reaching the end. With 5 rows and 1, 2 and 4 selected, row 3 closes the range 1 to 2, and
    // step 5 closes 4 to 4.
    for (int row = 0; row <= count; ++row) {
        const bool selected = row < count && m_model.isSelected(m_model.shownRow(row));
        if (selected && first < 0) {
            first = row;
        } else if (!selected && first >= 0) {
            selection.select(m_tableModel->index(first, 0), m_tableModel->index(row - 1, logColumnCount - 1));
            first = -1;
        }
    }
    // ClearAndSelect makes the view report a selection change at once, inside this call, so the
    // flag needs to cover just this line.
    m_restoringSelection = true;
    m_table->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    m_restoringSelection = false;
}

// To be called after every update or sort of the table model. The selection comes first, then the
// controls.
void LogScreen::afterModelChange() {
    // A reset cleared the view's selection; the ids still hold it.
    if (!m_model.selection().empty()) {
        restoreSelection();
    }
    refreshChrome();
}

// Sets the controls from the model and changes nothing in it, so it may be called at any time once
// the constructor has built them. Selection changes call it directly, since the rows stay as they
// are.
void LogScreen::refreshChrome() {
    m_operationButton->setText(m_model.operationMenuTitle());
    m_operationButton->setIcon(m_model.operationFilter() == OperationFilter::all
                                   ? symbolIcon(QStringLiteral("arrow.triangle.2.circlepath"))
                                   : QIcon());
    m_resultButton->setText(m_model.resultMenuTitle());
    m_resultButton->setIcon(m_model.resultFilter() == ResultFilter::all ? symbolIcon(QStringLiteral("checkmark.circle"))
                                                                        : QIcon());
    // setChecked does not emit the group's triggered signal, so this does not set the filter
    // again.
    for (QAction* action : m_operationGroup->actions()) {
        action->setChecked(action->data().toString() == rawValue(m_model.operationFilter()));
    }
    for (QAction* action : m_resultGroup->actions()) {
        action->setChecked(action->data().toString() == rawValue(m_model.resultFilter()));
    }
    m_copyAction->setEnabled(m_model.canCopy());
    m_copyAction->setToolTip(m_model.copyHelp());
    m_deleteButton->setEnabled(m_model.canDeleteAll());
    m_counts->setText(m_model.footerCounts());
    const QString total = m_model.footerTotal();
    m_total->setText(total);
    m_total->setVisible(!total.isEmpty());
    m_dot->setVisible(!total.isEmpty());
    // Until a reading has ended, an empty model says nothing about the stored history. The table
    // page stays up so that the message about missing history does not flash by.
    if (!m_hasReading) {
        m_stack->setCurrentIndex(tablePage);
        return;
    }
    switch (m_model.placeholder()) {
    case LogScreenModel::Placeholder::noHistory: m_stack->setCurrentIndex(noHistoryPage); break;
    case LogScreenModel::Placeholder::noMatch: m_stack->setCurrentIndex(noMatchPage); break;
    case LogScreenModel::Placeholder::none: m_stack->setCurrentIndex(tablePage); break;
    }
}

// Keeps a dragged column within its limits. For the operation column, 30 becomes 50 and 200
// becomes 80; targetPath has no maximum, so 900 stays.
void LogScreen::clampSection(int logicalIndex, int newSize) {
    const ColumnWidths widths = columnWidths(static_cast<LogColumn>(logicalIndex));
    int clamped = std::max(newSize, widths.minimum);
    if (widths.maximum > 0) {
        clamped = std::min(clamped, widths.maximum);
    }
    // resizeSection emits sectionResized and so comes back here. The second pass finds the width
    // within its limits and stops, which this test ensures.
    if (clamped != newSize) {
        m_table->horizontalHeader()->resizeSection(logicalIndex, clamped);
    }
}

// The model decides what text the given ids, or their absence, stand for. When it has none, the
// clipboard keeps its content.
void LogScreen::copyTSV(const std::optional<LogIdSet>& ids) {
    if (const std::optional<QString> text = m_model.copyText(ids)) {
        m_environment.copyToClipboard(*text);
    }
}

// Gives none when the position hits no row or the table page is not shown. Otherwise the caller
// gets a menu parented to the screen and has to arrange its deletion.
QMenu* LogScreen::contextMenuAt(const QPoint& position) {
    const QModelIndex index = m_table->indexAt(position);
    if (!index.isValid() || m_stack->currentIndex() != tablePage) {
        return nullptr;
    }
    const LogRow& row = m_model.shownRow(index.row());
    // A click on a selected row acts on the whole selection, a click on another row on that row
    // alone, without changing the selection. The ids are copied, so the menu keeps its target even
    // if the entries change while it is open.
    LogIdSet ids = m_model.isSelected(row) ? m_model.selection() : LogIdSet{row.id};
    auto* menu = new QMenu(this);
    QAction* copy =
        menu->addAction(symbolIcon(QStringLiteral("doc.on.doc")), LogScreenModel::contextMenuLabel(ids.size()));
    connect(copy, &QAction::triggered, this, [this, chosen = std::move(ids)] { copyTSV(chosen); });
    return menu;
}

// Asks first and returns at once; the deletion runs from the finished handler. A further request
// while a box is still up does nothing.
void LogScreen::confirmDeleteAll() {
    if (m_confirmation) {
        return;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, LogScreenModel::deleteConfirmTitle(),
                                LogScreenModel::deleteConfirmTitle(), QMessageBox::NoButton, this);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(m_model.deleteConfirmMessage());
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* remove = box->addButton(QStringLiteral("削除"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    // Both Enter and Escape lead to cancelling, so deleting takes a deliberate press of the other
    // button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        // The pressed button is compared by pointer, so cancelling or closing the box in another
        // way deletes nothing.
        if (box->clickedButton() == remove) {
            deleteAll();
        }
    });
    m_confirmation = box;
    box->open();
}

// Runs the deletion on the calling thread. On an exception the error is logged and shown, and the
// rows stay as they are because no reload follows.
void LogScreen::deleteAll() {
    try {
        if (m_environment.deleteAll) {
            m_environment.deleteAll();
        }
    } catch (const std::exception& error) {
        support::dataLog.error("deleteAll save failed: %{public}s", error.what());
        auto* alert = new QMessageBox(QMessageBox::Warning, QStringLiteral("エラー"),
                                      QStringLiteral("履歴ログを削除できませんでした"), QMessageBox::Ok, this);
        alert->setTextFormat(Qt::PlainText);
        alert->setInformativeText(QStringLiteral("詳細: ") + errorDescription(error));
        alert->setWindowModality(Qt::WindowModal);
        alert->setAttribute(Qt::WA_DeleteOnClose);
        m_failureAlert = alert;
        alert->open();
        return;
    }
    // Reads the store again instead of emptying the table, so the screen shows what is really
    // stored. Without a delete function this is the only effect.
    reload();
}

}  // namespace tolvane::views
