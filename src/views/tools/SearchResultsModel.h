#pragma once
// The result table's model: a thin adapter over SearchResultRows. Sorting
// happens in sort() (header clicks) and reset(), never while drawing.

#include "views/tools/SearchResultRows.h"

#include <QAbstractTableModel>

namespace tolvane::views {

class SearchResultsModel final : public QAbstractTableModel {
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    // Shows `files` (owned by the caller, unchanged until the next reset).
    void reset(const std::vector<registration::FileCandidate>* files);

    [[nodiscard]] const SearchResultRows& rows() const { return m_rows; }

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role = Qt::DisplayRole) const override;
    // Keeps the selection: persistent indexes follow their files.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    SearchResultRows m_rows;
};

}  // namespace tolvane::views
