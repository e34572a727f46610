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

namespace tolvane::views {

using scanning::DisplayRow;
using scanning::DisplayRows;

MainTableView::MainTableView(scanning::FileStatusCache& cache, CellInspection& inspection,
                             std::shared_ptr<FileRevealer> revealer, QSettings* settings, QWidget* parent)
    : QTreeView(parent), m_cache(cache), m_inspection(inspection), m_revealer(std::move(revealer)) {
    setObjectName(QStringLiteral("mainTable"));
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setAllColumnsShowFocus(true);
    setSortingEnabled(false);
    setRootIsDecorated(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);

    m_model = new MainTableModel(cache, this);
    setModel(m_model);
    MainTableDelegate::Listener listener;
    listener.spinnerPainted = [this] { m_spinnerPainted = true; };
    listener.unknownStatusShown = [this](const DisplayRow& row) { m_unknownShown.push_back(row); };
    listener.spinnerPhase = [this] { return m_spinnerPhase; };
    setItemDelegate(new MainTableDelegate(*m_model, std::move(listener), this));

    m_columns = new TableColumnLayout(*header(), settings, this);
    m_columns->restore();
    connect(m_columns, &TableColumnLayout::sortOrderChanged, this, &MainTableView::sortOrderChanged);

    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, &MainTableView::onSelectionChanged);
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

    m_spinnerTimer.setInterval(80);
    connect(&m_spinnerTimer, &QTimer::timeout, this, [this] {
        m_spinnerPhase = (m_spinnerPhase + 1) % 12;
        viewport()->update();
    });
}

MainTableView::~MainTableView() = default;

void MainTableView::setRows(scanning::SharedDisplayRows rows) {
    std::string currentID;
    if (const auto* row = m_model->rowAt(currentIndex())) {
        currentID = row->id();
    }
    const int scroll = verticalScrollBar()->value();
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
            selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        }
    }
    verticalScrollBar()->setValue(scroll);
    m_restoring = false;
}

void MainTableView::setCellInputs(CellInputs inputs) {
    m_model->setCellInputs(std::move(inputs));
    viewport()->update();
}

void MainTableView::setSelectedIDs(RowIDSet ids) {
    m_selection = std::move(ids);
    ++m_selectionVersion;
    m_restoring = true;
    restoreSelection();
    m_restoring = false;
    emit selectionChangedIDs();
}

void MainTableView::clearRowSelection() {
    if (m_selection.empty() && !selectionModel()->hasSelection()) {
        return;
    }
    setSelectedIDs({});
}

void MainTableView::selectAll() {
    const auto& rows = m_model->rows();
    if (!rows || rows->empty()) {
        return;
    }
    const int lastColumn = tableColumnCount - 1;
    QItemSelection selection;
    const auto addList = [&](int count, const QModelIndex& parent) {
        if (count > 0) {
            selection.append(
                QItemSelectionRange(m_model->index(0, 0, parent), m_model->index(count - 1, lastColumn, parent)));
        }
    };
    std::vector<std::pair<std::string_view, const scanning::SharedDisplayRows*>> lists{{{}, &rows}};
    addList(static_cast<int>(rows->size()), {});
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const QModelIndex parent = m_model->index(static_cast<int>(i), 0);
        if (const auto& children = (*rows)[i].children(); children && isExpanded(parent)) {
            addList(static_cast<int>(children->size()), parent);
            lists.emplace_back((*rows)[i].id(), &children);
        }
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // Each of these lists is now one run: the next result showing one of
    // them again needs no lookup of its rows.
    for (const auto& [parentID, list] : lists) {
        bool fresh = false;
        auto& entry = runsFor(*list, parentID, fresh);
        entry.list = *list;
        entry.selectionVersion = m_selectionVersion;
        entry.runs.clear();
        if (!(*list)->empty()) {
            entry.runs.emplace_back(0, static_cast<int>((*list)->size()) - 1);
        }
    }
}

MainTableView::SelectionRuns& MainTableView::runsFor(const std::shared_ptr<const DisplayRows>& list,
                                                     std::string_view parentID, bool& fresh) {
    auto& recent = m_runsByParent[std::string(parentID)];
    if (recent[1].list.lock() == list && recent[0].list.lock() != list) {
        std::swap(recent[0], recent[1]);
    } else if (recent[0].list.lock() != list) {
        recent[1] = std::move(recent[0]);
        recent[0] = SelectionRuns{};
    }
    fresh = recent[0].list.lock() == list && recent[0].selectionVersion == m_selectionVersion;
    return recent[0];
}

const scanning::RowSortOrder& MainTableView::sortOrder() const {
    return m_columns->sortOrder();
}

void MainTableView::setSortOrder(scanning::RowSortOrder order) {
    m_columns->setSortOrder(std::move(order));
}

void MainTableView::restoreSelection() {
    QItemSelection selection;
    const auto& rows = m_model->rows();
    if (!rows || m_selection.empty()) {
        m_runsByParent.clear();
    } else {
        const int lastColumn = tableColumnCount - 1;
        const auto addRuns = [&](const std::shared_ptr<const DisplayRows>& list, std::string_view parentID,
                                 const QModelIndex& parent) {
            bool fresh = false;
            auto& cached = runsFor(list, parentID, fresh);
            if (!fresh) {
                cached.runs.clear();
                int start = -1;
                const int count = static_cast<int>(list->size());
                for (int i = 0; i <= count; ++i) {
                    const bool selected =
                        i < count && m_selection.contains((*list)[static_cast<std::size_t>(i)].statusKey());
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
        for (std::size_t i = 0; i < rows->size(); ++i) {
            if (const auto& children = (*rows)[i].children(); children && !children->empty()) {
                addRuns(children, (*rows)[i].id(), m_model->index(static_cast<int>(i), 0));
            }
        }
    }
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

void MainTableView::onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected) {
    if (m_restoring) {
        return;
    }
    const auto forEachRow = [this](const QItemSelection& ranges, const auto& fn) {
        for (const auto& range : ranges) {
            for (int r = range.top(); r <= range.bottom(); ++r) {
                if (const auto* row = m_model->rowAt(m_model->index(r, 0, range.parent()))) {
                    fn(*row);
                }
            }
        }
    };
    forEachRow(deselected, [this](const DisplayRow& row) {
        if (const auto found = m_selection.find(row.statusKey()); found != m_selection.end()) {
            m_selection.erase(found);
        }
    });
    std::size_t added = 0;
    for (const auto& range : selected) {
        added += static_cast<std::size_t>(range.height());
    }
    m_selection.reserve(m_selection.size() + added);
    // Straight from each range's list, the list keeping the identifiers'
    // text alive: a 200,000-row range then costs a hash insert per row.
    for (const auto& range : selected) {
        const QModelIndex parent = range.parent();
        const auto& top = m_model->rows();
        const scanning::SharedDisplayRows* list = nullptr;
        if (!parent.isValid()) {
            list = &top;
        } else if (top && parent.internalId() == 0 && static_cast<std::size_t>(parent.row()) < top->size()) {
            list = &(*top)[static_cast<std::size_t>(parent.row())].children();
        }
        if (list == nullptr || !*list) {
            continue;
        }
        const auto& rows = **list;
        const int end = std::min(range.bottom() + 1, static_cast<int>(rows.size()));
        for (int r = std::max(range.top(), 0); r < end; ++r) {
            m_selection.emplace(rows[static_cast<std::size_t>(r)], *list);
        }
    }
    ++m_selectionVersion;
    emit selectionChangedIDs();
}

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
    m_spinnerPainted = false;
    m_unknownShown.clear();
    QTreeView::paintEvent(event);
    afterPaint();
}

void MainTableView::afterPaint() {
    if (m_spinnerPainted && !m_spinnerTimer.isActive()) {
        m_spinnerTimer.start();
    } else if (!m_spinnerPainted && m_spinnerTimer.isActive()) {
        m_spinnerTimer.stop();
    }
    const auto shown = visibleRowIDs();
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
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void MainTableView::mouseReleaseEvent(QMouseEvent* event) {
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
    if (row == nullptr || MainTableModel::columnAt(index.column()) != TableColumn::status) {
        return;
    }
    const auto content = m_model->content(index);
    if (!content.detail) {
        return;
    }
    auto* popover = new StatusPopover(
        *content.detail, std::filesystem::path(std::string(row->url())), m_revealer,
        [this, copy = *row] { m_inspection.retry(copy); }, this);
    const QRect cell = visualRect(index);
    popover->showBelow(QRect(viewport()->mapToGlobal(cell.topLeft()), cell.size()));
}

void MainTableView::contextMenuEvent(QContextMenuEvent* event) {
    RowIDSet ids;
    if (const auto* row = m_model->rowAt(indexAt(event->pos()))) {
        if (m_selection.contains(row->statusKey())) {
            ids = m_selection;
        } else {
            ids.emplace(*row);
        }
    }
    emit contextMenuRequested(ids, event->globalPos());
}

}  // namespace tolvane::views
