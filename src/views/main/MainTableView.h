#pragma once
// The main table: a tree of registered items and their files over
// MainTableModel, with uniform row heights so 200,000 rows scroll at once.
//
// The selection is kept as row identifiers, so it survives new results: a
// new list of rows keeps expanded folders, the selection, the current row
// and the scroll position. A status-cache change repaints only the visible
// cells. Status cells of visible rows with no known state start their own
// inspection (CellInspection); queued ones whose rows scrolled away are
// dropped. One timer drives every spinner, running only while one shows.

#include "scanning/DisplayRow.h"
#include "scanning/RowSortOrder.h"
#include "views/main/CellContents.h"
#include "views/main/RowSelection.h"
#include "views/main/SelectionActions.h"
#include "views/main/TableColumnLayout.h"

#include <QTimer>
#include <QTreeView>

#include <array>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tolvane::scanning {
class FileStatusCache;
}

namespace tolvane::views {

class CellInspection;
class FileRevealer;
class MainTableModel;

class MainTableView final : public QTreeView {
    Q_OBJECT
public:
    // `cache` and `inspection` must outlive the view; `columns` keeps the
    // column layout.
    MainTableView(scanning::FileStatusCache& cache, CellInspection& inspection, std::shared_ptr<FileRevealer> revealer,
                  ColumnLayoutStorage columns, QWidget* parent = nullptr);
    ~MainTableView() override;

    // A new result: rows replaced, view state kept.
    void setRows(scanning::SharedDisplayRows rows);
    void setCellInputs(CellInputs inputs);

    // The selection; a copy is a snapshot that later changes leave alone.
    [[nodiscard]] const RowSelection& selectedIDs() const { return m_selection; }
    // Selects exactly these rows (those shown).
    void setSelectedIDs(RowSelection ids);
    void clearRowSelection();
    // Every shown row: one range per list, where QTreeView's own walk makes
    // one persistent index pair per row, and one mark per list in the
    // selection instead of one identifier per row. Rows hidden by a search
    // stay selected; rows of collapsed folders leave the selection, as with
    // QTreeView's own.
    void selectAll() override;

    [[nodiscard]] const scanning::RowSortOrder& sortOrder() const;
    void setSortOrder(scanning::RowSortOrder order);

    [[nodiscard]] MainTableModel& tableModel() const { return *m_model; }
    [[nodiscard]] TableColumnLayout& columnLayout() const { return *m_columns; }
    [[nodiscard]] bool isSpinnerTimerActive() const { return m_spinnerTimer.isActive(); }
    // Identifiers of the rows on screen, top to bottom.
    [[nodiscard]] std::vector<std::string> visibleRowIDs() const;
    // Opens the status popover of a cell (what a click on it does).
    void openStatusPopover(const QModelIndex& index);

signals:
    void selectionChangedIDs();
    void sortOrderChanged(const tolvane::scanning::RowSortOrder& order);
    // A right-click: the rows it applies to (empty on empty space).
    void contextMenuRequested(const tolvane::views::RowSelection& ids, const QPoint& globalPosition);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // The whole viewport: QTreeView finds each range's rows by a linear
    // search over every shown row, which a 200,000-row range makes slow.
    [[nodiscard]] QRegion visualRegionForSelection(const QItemSelection& selection) const override;

private:
    void onSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
    // The list shown under `parent` (the top level for an invalid index),
    // null when none, and its parent's row identifier ("" at the top level).
    [[nodiscard]] const scanning::SharedDisplayRows* listUnder(const QModelIndex& parent) const;
    [[nodiscard]] std::string_view parentIDOf(const QModelIndex& parent) const;
    // The rows of `selection` under `parent`, sorted and merged.
    [[nodiscard]] static std::vector<RowSelection::Run> runsUnder(const QItemSelection& selection,
                                                                  const QModelIndex& parent);
    void restoreSelection();
    void afterPaint();

    scanning::FileStatusCache& m_cache;
    CellInspection& m_inspection;
    std::shared_ptr<FileRevealer> m_revealer;
    MainTableModel* m_model = nullptr;
    TableColumnLayout* m_columns = nullptr;
    RowSelection m_selection;
    // Grows with every change of m_selection.
    std::uint64_t m_selectionVersion = 0;
    // The selected row runs of the two lists last shown under each parent
    // row identifier ("" for the top level), most recent first: a new
    // result that shares a folder's list, or a cleared search that brings
    // the earlier list back, meets an unchanged selection and reuses them
    // instead of looking up every row again.
    struct SelectionRuns {
        std::weak_ptr<const scanning::DisplayRows> list;
        std::uint64_t selectionVersion = 0;
        std::vector<std::pair<int, int>> runs;  // first, last
    };
    using RecentRuns = std::array<SelectionRuns, 2>;
    // The entry for `list` under `parentID`, moved to the front; its runs
    // are current only when `fresh` is set.
    SelectionRuns& runsFor(const std::shared_ptr<const scanning::DisplayRows>& list, std::string_view parentID,
                           bool& fresh);
    std::unordered_map<std::string, RecentRuns> m_runsByParent;
    std::set<std::string> m_expanded;
    bool m_restoring = false;
    QTimer m_spinnerTimer;
    int m_spinnerPhase = 0;
    bool m_spinnerPainted = false;
    std::vector<scanning::DisplayRow> m_unknownShown;
};

}  // namespace tolvane::views
