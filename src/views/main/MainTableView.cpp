/*
 * Keeps a tree view's selection, expansion, current row and scroll position tied to row
 * identifiers while the lists behind it are replaced. New data enters through setRows, which swaps
 * it in place or loads it and rebuilds the view state from m_expanded and m_selection. User
 * selection flows the other way, from the selection model through onSelectionChanged into
 * m_selection. m_restoring is set while the code itself drives the view, so its own signals are
 * not taken for user input, and m_selectionVersion dates the runs cached in m_runsByParent.
 * Painting collects what the delegate reports, and afterPaint acts on it.
 */
#include "views/main/MainTableView.h"

#include "scanning/FileStatusCache.h"
#include "views/main/CellInspection.h"
#include "views/main/MainTableDelegate.h"
#include "views/main/MainTableModel.h"
#include "views/main/StatusPopover.h"
#include "views/main/TableColumnLayout.h"
#include "views/shared/FileRevealer.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>
#include <optional>

namespace tolvane::views {

using scanning::DisplayRow;
using scanning::DisplayRows;

namespace {

// Lists at least this long are kept as a mark once most of their rows are
// selected.
constexpr int markedListMinimum = 4096;

}  // namespace

MainTableView::MainTableView(scanning::FileStatusCache& cache, CellInspection& inspection,
                             std::shared_ptr<FileRevealer> revealer, ColumnLayoutStorage columns, QWidget* parent)
    : QTreeView(parent), m_cache(cache), m_inspection(inspection), m_revealer(std::move(revealer)) {
    setObjectName(QStringLiteral("mainTable"));
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setSortingEnabled(false);
    setRootIsDecorated(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);

    // The model comes first: setModel installs a new selection model, so the connection to
    // selectionModel() further down must follow it, and the delegate is built on the model.
    m_model = new MainTableModel(cache, this);
    setModel(m_model);
    // These callbacks run in the middle of a paint, so they only note or read values; afterPaint
    // does the work they lead to.
    MainTableDelegate::Listener listener;
    listener.spinnerPainted = [this] { m_spinnerPainted = true; };
    listener.unknownStatusShown = [this](const DisplayRow& row) { m_unknownShown.push_back(row); };
    listener.spinnerPhase = [this] { return m_spinnerPhase; };
    setItemDelegate(new MainTableDelegate(*m_model, std::move(listener), this));

    m_columns = new TableColumnLayout(*header(), std::move(columns), this);
    m_columns->restore();
    // Connected after restore(), so nothing emitted while the stored layout is applied is passed
    // on to listeners of this view.
    connect(m_columns, &TableColumnLayout::sortOrderChanged, this, &MainTableView::sortOrderChanged);

    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &MainTableView::onSelectionChanged);
    // Identifiers stay in m_expanded when a result no longer has their row, so a folder that
    // disappears and comes back opens again. Only a collapse outside a restore removes one.
    connect(this, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        if (const auto* row = m_model->rowAt(index); row != nullptr && !m_restoring) {
            m_expanded.emplace(row->id());
        }
    });
    connect(this, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        if (const auto* row = m_model->rowAt(index); row != nullptr && !m_restoring) {
            m_expanded.erase(std::string(row->id()));
        }
    });
    // Cells read the cache when painted: repainting what shows is enough.
    connect(&cache, &scanning::FileStatusCache::versionChanged, viewport(), qOverload<>(&QWidget::update));

    // Twelve phases of 80 ms make one turn of 960 ms; after phase 11 the counter wraps to 0. The
    // timer is not started here but in afterPaint.
    m_spinnerTimer.setInterval(80);
    connect(&m_spinnerTimer, &QTimer::timeout, this, [this] {
        m_spinnerPhase = (m_spinnerPhase + 1) % 12;
        viewport()->update();
    });
}

MainTableView::~MainTableView() = default;

void MainTableView::setRows(scanning::SharedDisplayRows rows) {
    // A copy of the pointer, not a reference: the old list has to stay alive and distinct once the
    // model holds the new one.
    const scanning::SharedDisplayRows before = m_model->rows();
    // Passed without std::move, because the same pointer is still needed below when the model
    // declines the in-place replacement.
    if (m_model->replaceInPlace(rows)) {
        // The same rows at the same places (new figures only): indexes,
        // expansion, the selection model's ranges, the current row and the
        // scroll position all still hold. Marks follow their lists so that
        // later changes keep reading the lists shown.
        const auto& next = m_model->rows();
        // The empty identifier stands for the top level. The loop below then does the same for
        // each row's children, using one index for both results because their rows match place by
        // place.
        m_selection.followList({}, before, next);
        for (std::size_t i = 0; i < next->size(); ++i) {
            m_selection.followList((*next)[i].id(), (*before)[i].children(), (*next)[i].children());
        }
        viewport()->update();
        return;
    }
    // A row number can mean another row in the new list, so the current row is remembered by
    // identifier and looked up again afterwards.
    std::string currentID;
    if (const auto* row = m_model->rowAt(currentIndex())) {
        currentID = row->id();
    }
    const int scroll = verticalScrollBar()->value();
    // Without this flag, the ClearAndSelect in restoreSelection would reach onSelectionChanged as
    // if the user had made it, and selected rows absent from the new result would be lost from
    // m_selection.
    m_restoring = true;
    m_model->setRows(std::move(rows));
    if (const auto& shown = m_model->rows(); shown && !m_expanded.empty()) {
        for (std::size_t i = 0; i < shown->size(); ++i) {
            if (m_expanded.contains(std::string((*shown)[i].id()))) {
                setExpanded(m_model->index(static_cast<int>(i), 0), true);
            }
        }
    }
    restoreSelection();
    if (!currentID.empty()) {
        if (const auto index = m_model->indexOf(currentID); index.isValid()) {
            // NoUpdate moves the current row without touching the selection that was just
            // restored.
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        }
    }
    // Comes last because expanding folders changes the scroll range and setting the current index
    // can scroll to it.
    verticalScrollBar()->setValue(scroll);
    m_restoring = false;
}

void MainTableView::setCellInputs(CellInputs inputs) {
    m_model->setCellInputs(std::move(inputs));
    viewport()->update();
}

void MainTableView::setSelectedIDs(RowSelection ids) {
    m_selection = std::move(ids);
    // Must precede restoreSelection: with the old number, runs cached for the previous selection
    // would count as fresh and be shown again.
    ++m_selectionVersion;
    m_restoring = true;
    restoreSelection();
    m_restoring = false;
    // onSelectionChanged stays silent during the restore, so the one notification is sent from
    // here.
    emit selectionChangedIDs();
}

void MainTableView::clearRowSelection() {
    // Both are checked because they can differ: m_selection may hold rows that a search hides,
    // which the selection model does not have, and those must be cleared too.
    if (m_selection.empty() && !selectionModel()->hasSelection()) {
        return;
    }
    setSelectedIDs({});
}

// The tree has two levels. An index with internalId 0 is a top-level row, whose children are
// returned; a child row has no list of its own and gives null. The pointer leads into the model's
// current rows, so it must not be kept across a replacement.
const scanning::SharedDisplayRows* MainTableView::listUnder(const QModelIndex& parent) const {
    const auto& top = m_model->rows();
    if (!parent.isValid()) {
        return top ? &top : nullptr;
    }
    if (top && parent.internalId() == 0 && static_cast<std::size_t>(parent.row()) < top->size()) {
        const auto& children = (*top)[static_cast<std::size_t>(parent.row())].children();
        return children ? &children : nullptr;
    }
    return nullptr;
}

// The returned view borrows from the row, so it is valid only while the list holding that row is
// alive.
std::string_view MainTableView::parentIDOf(const QModelIndex& parent) const {
    const auto* row = m_model->rowAt(parent);
    return row == nullptr ? std::string_view() : row->id();
}

// The selection model may keep its ranges unordered, adjacent or overlapping. Sorting by first row
// lets one pass join them: 5-7, 0-2, 3-4 and 9-9 become 0-7 and 9-9, since 3 and 5 directly follow
// the run before them while 9 leaves a gap at 8.
std::vector<RowSelection::Run> MainTableView::runsUnder(const QItemSelection& selection, const QModelIndex& parent) {
    std::vector<RowSelection::Run> runs;
    for (const auto& range : selection) {
        if (range.isValid() && range.parent() == parent) {
            runs.emplace_back(range.top(), range.bottom());
        }
    }
    std::sort(runs.begin(), runs.end());
    std::vector<RowSelection::Run> merged;
    for (const auto& run : runs) {
        if (!merged.empty() && run.first <= merged.back().second + 1) {
            // The larger end is kept, as a run may lie wholly inside the previous one: 0-9
            // followed by 2-3 stays 0-9.
            merged.back().second = std::max(merged.back().second, run.second);
        } else {
            merged.push_back(run);
        }
    }
    return merged;
}

void MainTableView::selectAll() {
    const auto& rows = m_model->rows();
    if (!rows || rows->empty()) {
        return;
    }
    const int lastColumn = tableColumnCount - 1;
    // Taken before select() replaces it, since both the marking of whole lists and the clearing of
    // collapsed folders need the runs selected until now.
    const QItemSelection before = selectionModel()->selection();
    QItemSelection selection;
    std::vector<std::pair<std::string_view, const scanning::SharedDisplayRows*>> lists;
    // Adds one range for the view and one mark for m_selection. It keeps the address of the list,
    // so the model's rows must not be replaced before the last loop of this method has run.
    const auto addList = [&](const scanning::SharedDisplayRows& list, std::string_view parentID,
                             const QModelIndex& parent) {
        selection.append(QItemSelectionRange(m_model->index(0, 0, parent),
                                             m_model->index(static_cast<int>(list->size()) - 1, lastColumn, parent)));
        m_selection.selectWholeList(list, std::string(parentID), runsUnder(before, parent));
        lists.emplace_back(parentID, &list);
    };
    addList(rows, {}, {});
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const auto& children = (*rows)[i].children();
        if (!children || children->empty()) {
            continue;
        }
        const QModelIndex parent = m_model->index(static_cast<int>(i), 0);
        const std::string_view parentID = (*rows)[i].id();
        if (isExpanded(parent)) {
            addList(children, parentID, parent);
            continue;
        }
        // Selecting all selects what shows: rows of a collapsed folder
        // leave the selection.
        const auto runs = runsUnder(before, parent);
        // A marked list is emptied by giving it no runs. Otherwise the rows the selection model
        // held there are erased one by one, with the bound on r keeping a range from running past
        // the list.
        if (const auto* marked = m_selection.markedList(parentID); marked != nullptr && *marked == children) {
            m_selection.setMarkedRuns(parentID, {});
        } else {
            for (const auto& [first, last] : runs) {
                for (int r = first; r <= last && r < static_cast<int>(children->size()); ++r) {
                    m_selection.erase((*children)[static_cast<std::size_t>(r)], children, parentID);
                }
            }
        }
    }
    // Raised before the cache entries are written below, because they are stamped with the new
    // number.
    ++m_selectionVersion;
    // Keeps onSelectionChanged from handling again what m_selection has already been told list by
    // list.
    m_restoring = true;
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    m_restoring = false;
    // Each of these lists is now one run: the next result showing one of
    // them again needs no lookup of its rows.
    for (const auto& [parentID, list] : lists) {
        bool fresh = false;
        // `fresh` is ignored, as the entry is overwritten whatever it held. The call still
        // matters: it brings the right slot to the front. A list of 500 rows gets the single run
        // 0-499.
        auto& entry = runsFor(*list, parentID, fresh);
        entry.list = *list;
        entry.selectionVersion = m_selectionVersion;
        entry.runs.assign(1, {0, static_cast<int>((*list)->size()) - 1});
    }
    emit selectionChangedIDs();
}

// A two-slot cache per parent. With A in front and B behind, asking for B swaps them; asking for a
// new C moves A back, drops B and leaves a blank front entry, for which `fresh` is false. The
// caller must then fill in list, version and runs. Weak pointers neither keep old lists alive nor
// confuse a new list with a freed one at the same address.
MainTableView::SelectionRuns& MainTableView::runsFor(const std::shared_ptr<const DisplayRows>& list,
                                                     std::string_view parentID, bool& fresh) {
    auto& recent = m_runsByParent[std::string(parentID)];
    if (recent[1].list.lock() == list && recent[0].list.lock() != list) {
        std::swap(recent[0], recent[1]);
    } else if (recent[0].list.lock() != list) {
        recent[1] = std::move(recent[0]);
        recent[0] = SelectionRuns{};
    }
    // Both must match: the same list under a changed selection has other runs, so its slot is
    // reused but its content is not.
    fresh = recent[0].list.lock() == list && recent[0].selectionVersion == m_selectionVersion;
    return recent[0];
}

const scanning::RowSortOrder& MainTableView::sortOrder() const {
    return m_columns->sortOrder();
}

void MainTableView::setSortOrder(scanning::RowSortOrder order) {
    m_columns->setSortOrder(std::move(order));
}

// Rebuilds the selection model from m_selection, list by list. It does not set m_restoring itself,
// so callers must do that around the call.
void MainTableView::restoreSelection() {
    QItemSelection selection;
    const auto& rows = m_model->rows();
    if (!rows || m_selection.empty()) {
        // With nothing to show as selected the cached runs are dropped, and the empty selection
        // passed to ClearAndSelect below deselects everything.
        m_runsByParent.clear();
    } else {
        const int lastColumn = tableColumnCount - 1;
        const auto addRuns = [&](const std::shared_ptr<const DisplayRows>& list, std::string_view parentID,
                                 const QModelIndex& parent) {
            bool fresh = false;
            auto& cached = runsFor(list, parentID, fresh);
            // A marked list without exclusions is one run from first to last row, so no row has to
            // be looked up.
            if (const auto* marked = m_selection.markedList(parentID);
                !fresh && marked != nullptr && *marked == list && m_selection.excludedCount(parentID) == 0) {
                cached.runs.assign(1, {0, static_cast<int>(list->size()) - 1});
                cached.list = list;
                cached.selectionVersion = m_selectionVersion;
            } else if (!fresh) {
                cached.runs.clear();
                int start = -1;
                const int count = static_cast<int>(list->size());
                // Goes one step past the end, where `selected` is false, so that a run reaching
                // the last row is closed too. With rows 1, 2 and 4 of five selected, i = 3 closes
                // 1-2 and i = 5 closes 4-4.
                for (int i = 0; i <= count; ++i) {
                    const bool selected =
                        i < count && m_selection.contains((*list)[static_cast<std::size_t>(i)], *list);
                    if (selected && start < 0) {
                        start = i;
                    } else if (!selected && start >= 0) {
                        cached.runs.emplace_back(start, i - 1);
                        start = -1;
                    }
                }
                cached.list = list;
                cached.selectionVersion = m_selectionVersion;
            }
            for (const auto& [first, last] : cached.runs) {
                selection.append(
                    QItemSelectionRange(m_model->index(first, 0, parent), m_model->index(last, lastColumn, parent)));
            }
        };
        addRuns(rows, {}, {});
        // Collapsed folders are included, so rows selected inside them are still selected when the
        // folder is opened.
        for (std::size_t i = 0; i < rows->size(); ++i) {
            if (const auto& children = (*rows)[i].children(); children && !children->empty()) {
                addRuns(children, (*rows)[i].id(), m_model->index(static_cast<int>(i), 0));
            }
        }
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// Carries a user's change into m_selection. The changed ranges are grouped by parent, and each
// list is then handled in one of three ways: an existing mark gets new runs, a large list that is
// at least half selected becomes a mark, and other lists are updated row by row.
void MainTableView::onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    if (m_restoring) {
        return;
    }
    std::vector<QModelIndex> parents;
    for (const auto* ranges : {&deselected, &selected}) {
        for (const auto& range : *ranges) {
            if (std::find(parents.begin(), parents.end(), range.parent()) == parents.end()) {
                parents.push_back(range.parent());
            }
        }
    }
    // Fetched at most once and only when a list needs the full selection, because selection()
    // returns a copy.
    std::optional<QItemSelection> now;
    for (const QModelIndex& parent : parents) {
        const auto* list = listUnder(parent);
        if (list == nullptr || !*list) {
            continue;
        }
        const std::string_view parentID = parentIDOf(parent);
        // A list selected whole: the selection model now holds its truth,
        // read as runs, so deselecting one row of 200,000 or clicking one
        // row after selecting all costs no walk of the others.
        if (const auto* marked = m_selection.markedList(parentID); marked != nullptr && *marked == *list) {
            if (!now) {
                now = selectionModel()->selection();
            }
            m_selection.setMarkedRuns(parentID, runsUnder(*now, parent));
            continue;
        }
        const int count = static_cast<int>((*list)->size());
        if (count >= markedListMinimum && m_selection.markedList(parentID) == nullptr) {
            // Most of a large list selected (a Shift-click or Shift-End): a
            // mark with its gaps as exclusions, instead of an identifier per
            // row that every later snapshot would copy.
            if (!now) {
                now = selectionModel()->selection();
            }
            const auto runs = runsUnder(*now, parent);
            std::size_t selectedCount = 0;
            for (const auto& [first, last] : runs) {
                selectedCount += static_cast<std::size_t>(last - first + 1);
            }
            // At least half must be selected: of 10,000 rows, 5,000 are enough for a mark, while
            // 4,999 are handled row by row below.
            if (selectedCount * 2 >= static_cast<std::size_t>(count)) {
                for (const auto& range : deselected) {
                    // The parent test is part of the loop condition, so ranges under other parents
                    // are passed over without a step.
                    for (int r = range.top(); range.parent() == parent && r <= std::min(range.bottom(), count - 1);
                         ++r) {
                        m_selection.erase((**list)[static_cast<std::size_t>(r)], *list, parentID);
                    }
                }
                // The list is marked first and then narrowed to the real runs. With 10,000 rows
                // and the run 0-6999, rows 7000-9999 become the exclusions.
                m_selection.selectWholeList(*list, std::string(parentID), runs);
                m_selection.setMarkedRuns(parentID, runs);
                continue;
            }
        }
        const auto forEachRow = [&](const QItemSelection& ranges, const auto& fn) {
            for (const auto& range : ranges) {
                if (range.parent() != parent) {
                    continue;
                }
                for (int r = std::max(range.top(), 0); r <= std::min(range.bottom(), count - 1); ++r) {
                    fn((**list)[static_cast<std::size_t>(r)]);
                }
            }
        };
        // Deselected rows go first, so a row named in both selections ends up selected.
        forEachRow(deselected, [&](const DisplayRow& row) { m_selection.erase(row, *list, parentID); });
        forEachRow(selected, [&](const DisplayRow& row) { m_selection.insert(row, *list, parentID); });
    }
    // Raised once after all lists are updated; runs cached under earlier numbers are no longer
    // reused.
    ++m_selectionVersion;
    emit selectionChangedIDs();
}

// Walks down from the row at the viewport's top and stops at the first one starting below it, so
// the cost depends on the rows on screen and not on the list. A row cut off by the lower edge
// counts: in a viewport 100 pixels high, one starting at 95 is included and one starting at 100 is
// not.
std::vector<std::string> MainTableView::visibleRowIDs() const {
    std::vector<std::string> ids;
    const int height = viewport()->height();
    for (QModelIndex index = indexAt(QPoint(1, 1)); index.isValid(); index = indexBelow(index)) {
        const QRect rect = visualRect(index);
        if (rect.top() >= height) {
            break;
        }
        if (const auto* row = m_model->rowAt(index)) {
            ids.emplace_back(row->id());
        }
    }
    return ids;
}

void MainTableView::paintEvent(QPaintEvent* event) {
    // Cleared before the base class paints, because the delegate's callbacks fill both during that
    // call.
    m_spinnerPainted = false;
    m_unknownShown.clear();
    QTreeView::paintEvent(event);
    afterPaint();
}

void MainTableView::afterPaint() {
    // The isActive() test matters: start() on a running timer begins its interval anew, so
    // frequent repaints could hold the spinner still.
    if (m_spinnerPainted && !m_spinnerTimer.isActive()) {
        m_spinnerTimer.start();
    } else if (!m_spinnerPainted && m_spinnerTimer.isActive()) {
        m_spinnerTimer.stop();
    }
    const auto shown = visibleRowIDs();
    // The set holds views into the strings of `shown`, which therefore has to stay alive and
    // unchanged until the queue has been filtered.
    const std::unordered_set<std::string_view> visible(shown.begin(), shown.end());
    m_inspection.dropQueuedUnless([&](std::string_view id) { return visible.contains(id); });
    for (const auto& row : m_unknownShown) {
        m_inspection.request(row);
    }
    m_unknownShown.clear();
}

QRegion MainTableView::visualRegionForSelection(const QItemSelection& selection) const {
    return selection.isEmpty() ? QRegion() : QRegion(viewport()->rect());
}

void MainTableView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        clearRowSelection();
        // Plain Escape is consumed even when nothing was selected; with a modifier it goes to the
        // base class.
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void MainTableView::mouseReleaseEvent(QMouseEvent* event) {
    // The base class goes first, so its own handling of the click is finished before a popover
    // opens. The cell under the release position counts, not the one that was pressed.
    QTreeView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && MainTableModel::columnAt(index.column()) == TableColumn::status) {
        openStatusPopover(index);
    }
}

void MainTableView::openStatusPopover(const QModelIndex& index) {
    const auto* row = m_model->rowAt(index);
    // Tested here as well, since callers other than the mouse handler may pass an index from
    // another column.
    if (row == nullptr || MainTableModel::columnAt(index.column()) != TableColumn::status) {
        return;
    }
    const auto content = m_model->content(index);
    if (!content.detail) {
        return;
    }
    // The retry callback holds a copy of the row, because a new result may replace the list while
    // the popover is open.
    auto* popover = new StatusPopover(
        *content.detail, std::filesystem::path(std::string(row->url())), m_revealer,
        [this, copy = *row] { m_inspection.retry(copy); }, this);
    const QRect cell = visualRect(index);
    // visualRect is in viewport coordinates, so the corner is mapped through the viewport and not
    // through the view, whose origin includes the header.
    popover->showBelow(QRect(viewport()->mapToGlobal(cell.topLeft()), cell.size()));
}

void MainTableView::contextMenuEvent(QContextMenuEvent* event) {
    RowSelection ids;
    if (const auto* row = m_model->rowAt(indexAt(event->pos()))) {
        // A click on a selected row applies to the whole selection, one on an unselected row to
        // that row alone. With three rows selected, clicking one of them reports all three.
        if (m_selection.contains(row->statusKey())) {
            ids = m_selection;
        } else {
            ids = RowSelection{RowID(*row)};
        }
    }
    emit contextMenuRequested(ids, event->globalPos());
}

}  // namespace tolvane::views
