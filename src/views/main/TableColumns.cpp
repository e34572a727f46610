/*
 * Holds the fixed table that the header code reads for titles, width limits, sort values and
 * default visibility. It is built on first use and shared by reference from then on.
 */
#include "views/main/TableColumns.h"

namespace tolvane::views {

const std::array<TableColumnSpec, tableColumnCount>& tableColumns() {
    using scanning::SortColumn;
    // The three numbers are minimum, ideal and maximum width. Rows must stay in enum order, since
    // callers index by column number. The columns visible by default have ideal widths totalling
    // 1020, and the hidden path column would add 220.
    static const std::array<TableColumnSpec, tableColumnCount> columns{{
        {TableColumn::name, "name", QStringLiteral("名前"), 180, 280, 0, SortColumn::name, true, false},
        {TableColumn::path, "path", QStringLiteral("場所"), 120, 220, 500, SortColumn::path, false, true},
        {TableColumn::kind, "kind", QStringLiteral("種類"), 60, 80, 110, SortColumn::kind, true, true},
        {TableColumn::status, "status", QStringLiteral("状態"), 80, 110, 150, SortColumn::status, true, true},
        {TableColumn::logicalSize, "logicalSize", QStringLiteral("元サイズ"), 70, 90, 120, SortColumn::logicalSize,
         true, true},
        {TableColumn::physicalSize, "physicalSize", QStringLiteral("物理"), 70, 90, 120, SortColumn::physicalSize, true,
         true},
        {TableColumn::ratio, "ratio", QStringLiteral("比率"), 100, 130, 160, SortColumn::ratio, true, true},
        {TableColumn::stars, "stars", QStringLiteral("期待度"), 60, 100, 130, SortColumn::stars, true, true},
        {TableColumn::mtime, "mtime", QStringLiteral("最終更新"), 110, 140, 200, SortColumn::mtime, true, true},
    }};
    return columns;
}

const TableColumnSpec& tableColumn(TableColumn column) {
    // The index is not checked, so the value must be one of the nine enumerators.
    return tableColumns()[static_cast<std::size_t>(column)];
}

}  // namespace tolvane::views
