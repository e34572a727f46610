/*
 * Presents the shared row list as a two-level Qt tree. An index carries only its position and its
 * parent's row, never a row pointer, and rowAt looks it up in the current list each time. That is
 * what lets replaceInPlace swap lists under live indexes, while setRows resets the model. Row
 * pointers from rowAt point into the current list, so fetch them again after either call. Cell
 * contents are put together on demand from the row, the cache entry and the cell inputs.
 */
#include "views/main/MainTableModel.h"

#include "scanning/FileStatusCache.h"
#include "views/shared/PlainText.h"

namespace tolvane::views {

using scanning::DisplayRow;
using scanning::DisplayRows;

// internalId: 0 for a top-level row, else the parent's row + 1.

MainTableModel::MainTableModel(scanning::FileStatusCache& cache, QObject* parent)
    : QAbstractItemModel(parent), m_cache(cache) {}

void MainTableModel::setRows(scanning::SharedDisplayRows rows) {
    beginResetModel();
    // The list changes only between the begin and end calls, so views drop their old indexes along
    // with the old rows.
    m_rows = std::move(rows);
    endResetModel();
}

namespace {

bool sameIdentifiers(const scanning::SharedDisplayRows& a, const scanning::SharedDisplayRows& b) {
    // The same list, or null on both sides, needs no walk.
    if (a == b) {
        return true;
    }
    if (!a || !b || a->size() != b->size()) {
        return false;
    }
    for (std::size_t i = 0; i < a->size(); ++i) {
        const DisplayRow& left = (*a)[i];
        const DisplayRow& right = (*b)[i];
        // Goes from cheap to costly: equal shared text settles a row as the same, and differing
        // hashes settle it as changed. Equal hashes can still collide, so the identifiers have the
        // last word.
        if (left.sharedText() != right.sharedText() && (left.idHash() != right.idHash() || left.id() != right.id())) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Every check comes before the swap, so a false result leaves the model untouched. A null list on
// either side is refused even when both are null, and a folder whose children go from null to an
// empty list counts as changed.
bool MainTableModel::replaceInPlace(scanning::SharedDisplayRows rows) {
    if (!m_rows || !rows || !sameIdentifiers(m_rows, rows)) {
        return false;
    }
    // The top-level check has already proved the sizes equal, so i is in range for both lists.
    for (std::size_t i = 0; i < rows->size(); ++i) {
        if (!sameIdentifiers((*m_rows)[i].children(), (*rows)[i].children())) {
            return false;
        }
    }
    // No dataChanged: QTreeView answers one over a range by walking every
    // view item between its ends (200,000 for an expanded folder), and the
    // cells are read when painted anyway, as after a cache change.
    m_rows = std::move(rows);
    return true;
}

// Emits no signal; cells use the new inputs the next time they are read.
void MainTableModel::setCellInputs(CellInputs inputs) {
    m_inputs = std::move(inputs);
}

// Null covers both a row out of range and a row without a child list, so callers need one test.
const DisplayRows* MainTableModel::childrenOf(int topRow) const {
    if (!m_rows || topRow < 0 || static_cast<std::size_t>(topRow) >= m_rows->size()) {
        return nullptr;
    }
    const auto& children = (*m_rows)[static_cast<std::size_t>(topRow)].children();
    return children ? children.get() : nullptr;
}

const DisplayRow* MainTableModel::rowAt(const QModelIndex& index) const {
    if (!index.isValid() || !m_rows) {
        return nullptr;
    }
    const auto row = static_cast<std::size_t>(index.row());
    // A file at row 2 of the folder at top-level row 4 has internalId 5 and row 2: subtracting 1
    // finds the folder, and the row then picks the child. Rows past the end give null.
    if (index.internalId() == 0) {
        return row < m_rows->size() ? &(*m_rows)[row] : nullptr;
    }
    const auto* children = childrenOf(static_cast<int>(index.internalId() - 1));
    return children != nullptr && row < children->size() ? &(*children)[row] : nullptr;
}

QModelIndex MainTableModel::indexOf(std::string_view id) const {
    if (!m_rows) {
        return {};
    }
    // Top-level rows get a full pass of their own first, so a registered item wins over a file
    // with the same identifier inside an earlier folder. Both passes are linear.
    for (std::size_t i = 0; i < m_rows->size(); ++i) {
        if ((*m_rows)[i].id() == id) {
            return createIndex(static_cast<int>(i), 0, quintptr{0});
        }
    }
    for (std::size_t i = 0; i < m_rows->size(); ++i) {
        if (const auto& children = (*m_rows)[i].children()) {
            for (std::size_t c = 0; c < children->size(); ++c) {
                if ((*children)[c].id() == id) {
                    return createIndex(static_cast<int>(c), 0, static_cast<quintptr>(i + 1));
                }
            }
        }
    }
    return {};
}

const scanning::FileStatusEntry& MainTableModel::entry(const DisplayRow& row) const {
    return m_cache.entry(row.id());
}

CellContent MainTableModel::content(const QModelIndex& index) const {
    const auto* row = rowAt(index);
    if (row == nullptr) {
        return {};
    }
    const auto column = columnAt(index.column());
    // Only these cells read the cache; the others need no lookup.
    const bool readsEntry =
        column == TableColumn::status || column == TableColumn::physicalSize || column == TableColumn::ratio;
    // Stands in as the entry for columns that do not read the cache; static, so it is built once.
    static const scanning::FileStatusEntry none;
    return CellContents::content(column, *row, readsEntry ? m_cache.entry(row->id()) : none, m_inputs);
}

QModelIndex MainTableModel::index(int row, int column, const QModelIndex& parent) const {
    if (row < 0 || column < 0 || column >= tableColumnCount) {
        return {};
    }
    if (!parent.isValid()) {
        return m_rows && static_cast<std::size_t>(row) < m_rows->size() ? createIndex(row, column, quintptr{0})
                                                                        : QModelIndex();
    }
    // Only column 0 of a top-level row has children; files are leaves. rowCount applies the same
    // test, and the two must agree or views would ask for rows that index() refuses.
    if (parent.internalId() != 0 || parent.column() != 0) {
        return {};
    }
    const auto* children = childrenOf(parent.row());
    return children != nullptr && static_cast<std::size_t>(row) < children->size()
               ? createIndex(row, column, static_cast<quintptr>(parent.row() + 1))
               : QModelIndex();
}

QModelIndex MainTableModel::parent(const QModelIndex& child) const {
    if (!child.isValid() || child.internalId() == 0) {
        return {};
    }
    // Undoes the + 1 from index(). Qt expects parents in column 0, whichever column the child is
    // in.
    return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr{0});
}

int MainTableModel::rowCount(const QModelIndex& parent) const {
    if (!parent.isValid()) {
        return m_rows ? static_cast<int>(m_rows->size()) : 0;
    }
    if (parent.internalId() != 0 || parent.column() != 0) {
        return 0;
    }
    const auto* children = childrenOf(parent.row());
    return children != nullptr ? static_cast<int>(children->size()) : 0;
}

int MainTableModel::columnCount(const QModelIndex&) const {
    return tableColumnCount;
}

// Follows the child count, so a folder with no visible files is not shown as expandable.
bool MainTableModel::hasChildren(const QModelIndex& parent) const {
    return rowCount(parent) > 0;
}

QVariant MainTableModel::data(const QModelIndex& index, int role) const {
    const auto* row = rowAt(index);
    if (row == nullptr) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole: return content(index).text;
    case Qt::ToolTipRole: {
        const auto cell = content(index);
        // An invalid QVariant tells views there is no tooltip.
        return cell.toolTip.isEmpty() ? QVariant() : QVariant(plainToolTip(cell.toolTip));
    }
    // The bytes are copied with an explicit length, so the result outlives the row and the
    // identifier needs no terminating zero.
    case rowIDRole: return QByteArray(row->id().data(), static_cast<qsizetype>(row->id().size()));
    default: return {};
    }
}

QVariant MainTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= tableColumnCount) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        return tableColumns()[static_cast<std::size_t>(section)].title;
    }
    return {};
}

Qt::ItemFlags MainTableModel::flags(const QModelIndex& index) const {
    // An index that no longer resolves to a row can be neither selected nor used.
    if (rowAt(index) == nullptr) {
        return Qt::NoItemFlags;
    }
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace tolvane::views
