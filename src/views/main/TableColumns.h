#pragma once
// The main table's columns in their default order: title, the identifier
// stored with the user's column layout, the sort value and the width range.

#include "scanning/RowSortOrder.h"

#include <QString>

#include <array>

namespace tolvane::views {

enum class TableColumn { name, path, kind, status, logicalSize, physicalSize, ratio, stars, mtime };

struct TableColumnSpec {
    TableColumn column;
    const char* identifier;
    QString title;
    int minWidth;
    int idealWidth;
    int maxWidth;  // 0: no limit
    scanning::SortColumn sortColumn;
    bool visibleByDefault;
    bool canHide;
};

inline constexpr int tableColumnCount = 9;

// In the default order; index = static_cast<int>(TableColumn).
[[nodiscard]] const std::array<TableColumnSpec, tableColumnCount>& tableColumns();
[[nodiscard]] const TableColumnSpec& tableColumn(TableColumn column);

// The key of the column layout (order, visibility, widths) in the settings.
inline constexpr const char* mainTableColumnsKey = "mainTableColumns";
// Whether those widths still follow the table's width (no column was sized
// by hand).
inline constexpr const char* mainTableColumnsFitKey = "mainTableColumnsFitWidth";

}  // namespace tolvane::views
