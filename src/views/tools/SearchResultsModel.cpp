/*
 * Presents the sorted rows to Qt's views: cell requests are answered from SearchResultRows by role
 * and column, and changes are wrapped in the signals a view needs to stay in step. New files
 * arrive as a model reset, which drops selections and persistent indexes; a new sort order is a
 * layout change, which carries them along. The column numbers are the values of the Column enum,
 * so the two must keep the same order.
 */
#include "views/tools/SearchResultsModel.h"

#include "views/shared/PlainText.h"
#include "views/shared/StatusColors.h"
#include "views/shared/SymbolIcons.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>

namespace tolvane::views {

using Column = SearchResultRows::Column;

void SearchResultsModel::reset(const std::vector<registration::FileCandidate>* files) {
    // The rows must change between these two calls, so that a view never reads new rows under old
    // indexes.
    beginResetModel();
    m_rows.reset(files);
    endResetModel();
}

int SearchResultsModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int SearchResultsModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : SearchResultRows::columnCount;
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const {
    // at() does no bounds check of its own, so a row beyond the current files has to be stopped
    // here.
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const auto& file = m_rows.at(static_cast<std::size_t>(index.row()));
    const auto column = static_cast<Column>(index.column());
    switch (role) {
    case Qt::DisplayRole: return SearchResultRows::text(file, column);
    case Qt::ToolTipRole: return plainToolTip(SearchResultRows::toolTip(file, column));
    case Qt::DecorationRole:
        if (column == Column::name) {
            return symbolIcon(QStringLiteral("doc.fill"));
        }
        return {};
    case Qt::ForegroundRole:
        if (column != Column::name) {
            return statusColor(StatusTint::secondary, QApplication::palette());
        }
        return {};
    case Qt::FontRole:
        if (column == Column::size || column == Column::modified) {
            return QFontDatabase::systemFont(QFontDatabase::FixedFont);
        }
        return {};
    case Qt::TextAlignmentRole:
        if (column == Column::size) {
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        }
        return {};
    default: return {};
    }
}

QVariant SearchResultsModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= SearchResultRows::columnCount) {
        return {};
    }
    return SearchResultRows::title(static_cast<Column>(section));
}

void SearchResultsModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= SearchResultRows::columnCount) {
        return;
    }
    const SearchResultRows::SortKey key{static_cast<Column>(column), order == Qt::AscendingOrder};
    // Nothing is announced or rebuilt when the order asked for is already shown.
    if (key == m_rows.sortKey()) {
        return;
    }
    // Comes before persistentIndexList() is read, because views may store their selection and
    // current cell as persistent indexes in answer to it.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    std::vector<std::uint32_t> fileAt;  // the file shown in each persistent index's row
    fileAt.reserve(static_cast<std::size_t>(before.size()));
    for (const auto& index : before) {
        // Has to be read before m_rows.sort(), which overwrites the old order.
        fileAt.push_back(m_rows.order()[static_cast<std::size_t>(index.row())]);
    }
    m_rows.sort(key);
    if (!before.isEmpty()) {
        // The inverse of order(): the row of each file. If order() goes from [2, 0, 1] to [1, 2,
        // 0], an index in row 0 stood for file 2; rowOf[2] is now 1, so the index moves to row 1.
        std::vector<int> rowOf(m_rows.size());
        for (std::size_t row = 0; row < m_rows.size(); ++row) {
            rowOf[m_rows.order()[row]] = static_cast<int>(row);
        }
        QModelIndexList after;
        after.reserve(before.size());
        for (qsizetype i = 0; i < before.size(); ++i) {
            after.push_back(this->index(rowOf[fileAt[static_cast<std::size_t>(i)]], before[i].column()));
        }
        // The two lists are matched by position, so `after` needs one entry for each entry of
        // `before`, in the same order.
        changePersistentIndexList(before, after);
    }
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

}  // namespace tolvane::views
