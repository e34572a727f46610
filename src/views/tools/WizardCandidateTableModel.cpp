/*
 * Presents the scan model's displayed candidates as a five-column table and passes the user's
 * checks and header clicks back to it. The candidates, selection and sort order stay in the scan
 * model; only a row count is kept here, renewed within a model reset. Changes travel in a circle:
 * an edit or sort calls the scan model, whose signals then make the view read the cells again. The
 * scan model is held by reference and must outlive this one.
 */
#include "views/tools/WizardCandidateTableModel.h"

#include "compression/ExtensionCategory.h"
#include "support/Format.h"
#include "support/Utf8Text.h"
#include "views/shared/PlainText.h"
#include "views/shared/StatusColors.h"
#include "views/shared/SymbolIcons.h"
#include "views/tools/WizardScanModel.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>

#include <limits>

namespace tolvane::views {

namespace {

// The formatters are given a signed count, so a size above the signed maximum is held at that
// maximum; a bare cast would turn it negative.
std::int64_t shownSize(std::uint64_t size) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(std::min(size, largest));
}

// Columns not named here fall back to size, so sort() checks the column's range before asking.
WizardSortKey keyOf(int column) {
    switch (column) {
    case WizardCandidateTableModel::name: return WizardSortKey::fileName;
    case WizardCandidateTableModel::stars: return WizardSortKey::stars;
    case WizardCandidateTableModel::modified: return WizardSortKey::mtime;
    case WizardCandidateTableModel::location: return WizardSortKey::displayLocation;
    default: return WizardSortKey::size;
    }
}

}  // namespace

WizardCandidateTableModel::WizardCandidateTableModel(WizardScanModel& scan, QObject* parent)
    : QAbstractTableModel(parent), m_scan(scan), m_rows(static_cast<int>(scan.displayedCandidates().size())) {
    // The count may change only between the begin and end calls, because attached views expect
    // rowCount() to stay the same until they are told of a reset.
    connect(&m_scan, &WizardScanModel::rowsChanged, this, [this] {
        beginResetModel();
        m_rows = static_cast<int>(m_scan.displayedCandidates().size());
        endResetModel();
    });
    // A selection change touches nothing but the check boxes, so only that role of the name column
    // is announced, and the view keeps its scroll position and current row. With no rows there is
    // no valid index to announce.
    connect(&m_scan, &WizardScanModel::selectionChanged, this, [this] {
        if (m_rows > 0) {
            emit dataChanged(index(0, name), index(m_rows - 1, name), {Qt::CheckStateRole});
        }
    });
}

// Cells have no children in a flat table, so a valid parent gets zero rows; columnCount() follows
// the same rule.
int WizardCandidateTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : m_rows;
}

int WizardCandidateTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

QVariant WizardCandidateTableModel::data(const QModelIndex& index, int role) const {
    // Rejects an invalid index, or one belonging to another model, before the row is used to index
    // the candidates without a bounds check.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid) || index.row() >= m_rows) {
        return {};
    }
    const WizardCandidate& candidate = m_scan.displayedCandidates()[static_cast<std::size_t>(index.row())];
    const int column = index.column();
    if (role == Qt::DisplayRole) {
        switch (column) {
        case name: return QString::fromStdString(support::validUtf8(candidate.fileName()));
        case size: return QString::fromStdString(support::formatBytes(shownSize(candidate.size)));
        case stars: return QString::fromStdString(compression::starsString(candidate.stars));
        case modified: return QString::fromStdString(support::formatDateTime(candidate.mtime));
        case location: return QString::fromStdString(support::validUtf8(candidate.location));
        default: return {};
        }
    }
    if (role == Qt::CheckStateRole && column == name) {
        // The selection is asked by path, not by row number, so checks stay with their files when
        // the rows are reordered.
        return m_scan.isSelected(candidate.url) ? Qt::Checked : Qt::Unchecked;
    }
    if (role == Qt::DecorationRole && column == name) {
        return symbolIcon(QStringLiteral("doc.fill"));
    }
    if (role == Qt::ToolTipRole) {
        if (column == size) {
            // Gives the exact byte count behind the shortened size in the cell.
            return plainToolTip(QString::fromStdString(support::formatExactBytes(shownSize(candidate.size))));
        }
        if (column == location) {
            return plainToolTip(QString::fromStdString(support::validUtf8(candidate.location)));
        }
        return {};
    }
    if (role == Qt::ForegroundRole && column != name) {
        return statusColor(StatusTint::secondary, QApplication::palette());
    }
    if (role == Qt::FontRole && (column == size || column == modified)) {
        return QFontDatabase::systemFont(QFontDatabase::FixedFont);
    }
    if (role == Qt::TextAlignmentRole && column == size) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

QVariant WizardCandidateTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) {
        return {};
    }
    if (role == Qt::DisplayRole) {
        switch (section) {
        case name: return QStringLiteral("名前");
        case size: return QStringLiteral("サイズ");
        case stars: return QStringLiteral("期待度");
        case modified: return QStringLiteral("最終更新");
        case location: return QStringLiteral("場所");
        default: return {};
        }
    }
    if (role == Qt::InitialSortOrderRole) {
        // A column's first click sorts forward, as the scan's own first order
        // (largest first) is set on the size column from the start.
        return QVariant::fromValue(Qt::AscendingOrder);
    }
    return {};
}

// Accepts only a check-state change in the name column. No dataChanged is emitted here: the
// repaint depends on the scan model's selectionChanged, handled in the constructor.
bool WizardCandidateTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || index.column() != name || index.row() >= m_rows) {
        return false;
    }
    const WizardCandidate& candidate = m_scan.displayedCandidates()[static_cast<std::size_t>(index.row())];
    // Anything other than Checked deselects, a partial check included.
    m_scan.setSelected(candidate.url, value.value<Qt::CheckState>() == Qt::Checked);
    return true;
}

void WizardCandidateTableModel::sort(int column, Qt::SortOrder order) {
    // Qt passes -1 to ask for no sorting, which leaves the current order in place.
    if (column < 0 || column >= columnCount_) {
        return;
    }
    // Nothing is reordered here. The scan model sorts the whole list, not just the displayed rows,
    // and the table follows when rowsChanged arrives.
    m_scan.setSortOrder({keyOf(column), order == Qt::DescendingOrder});
}

}  // namespace tolvane::views
