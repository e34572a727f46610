#pragma once
// The main table's item model: a thin adapter over the shared, immutable
// rows the derived computation publishes. Top-level rows are registered
// items; a folder's rows are its visible files. Rows are never sorted or
// filtered here (they arrive sorted and filtered), so a new result is one
// reset and costs nothing per row; a result with the same rows in the same
// places (new figures only) is swapped in without a reset.
//
// Cell contents are read on demand from the row and the status cache; a
// cache change needs no model signal: the view repaints what it shows.

#include "scanning/DisplayRow.h"
#include "views/main/CellContents.h"

#include <QAbstractItemModel>

#include <string_view>

namespace tolvane::scanning {
class FileStatusCache;
}

namespace tolvane::views {

class MainTableModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    // The row identifier as bytes (QByteArray).
    static constexpr int rowIDRole = Qt::UserRole + 1;

    // `cache` must outlive the model.
    explicit MainTableModel(scanning::FileStatusCache& cache, QObject* parent = nullptr);

    // Replaces every row (null: none).
    void setRows(scanning::SharedDisplayRows rows);
    // When `rows` holds the same identifiers at the same places as the rows
    // shown (children included), swaps them in without a reset, so indexes,
    // expansion and the selection model's ranges stay, and returns true;
    // otherwise changes nothing and returns false. Like a cache change it
    // signals nothing per row: the view repaints what it shows.
    [[nodiscard]] bool replaceInPlace(scanning::SharedDisplayRows rows);
    [[nodiscard]] const scanning::SharedDisplayRows& rows() const { return m_rows; }

    void setCellInputs(CellInputs inputs);
    [[nodiscard]] const CellInputs& cellInputs() const { return m_inputs; }

    // The row of an index; null for an invalid one.
    [[nodiscard]] const scanning::DisplayRow* rowAt(const QModelIndex& index) const;
    // The first index (column 0) of the row with this identifier, searched
    // top-level rows first, then inside folders; invalid when none.
    [[nodiscard]] QModelIndex indexOf(std::string_view id) const;
    [[nodiscard]] CellContent content(const QModelIndex& index) const;
    // The row's stored status entry (`notInspected` when none).
    [[nodiscard]] const scanning::FileStatusEntry& entry(const scanning::DisplayRow& row) const;
    [[nodiscard]] static TableColumn columnAt(int column) { return static_cast<TableColumn>(column); }

    [[nodiscard]] QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    [[nodiscard]] QModelIndex parent(const QModelIndex& child) const override;
    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] bool hasChildren(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role = Qt::DisplayRole) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    [[nodiscard]] const scanning::DisplayRows* childrenOf(int topRow) const;

    scanning::FileStatusCache& m_cache;
    scanning::SharedDisplayRows m_rows;
    CellInputs m_inputs;
};

}  // namespace tolvane::views
