/*
 * Holds the per-column facts of the history table in switches over LogColumn: title, sortability,
 * order and widths. The switches have no default case; the value returned after them covers a
 * number that names no column. isSortable and sortsBefore must agree, because a column refused by
 * the first has no order in the second.
 */
#include "views/info/LogColumn.h"

namespace tolvane::views {

QString columnTitle(LogColumn column) {
    switch (column) {
    case LogColumn::executedAt: return QStringLiteral("実行日時");
    case LogColumn::operation: return QStringLiteral("操作");
    case LogColumn::targetPath: return QStringLiteral("対象");
    case LogColumn::sizeBefore: return QStringLiteral("圧縮前");
    case LogColumn::sizeAfter: return QStringLiteral("圧縮後");
    case LogColumn::reduction: return QStringLiteral("削減");
    case LogColumn::algorithm: return QStringLiteral("アルゴリズム");
    case LogColumn::duration: return QStringLiteral("所要");
    case LogColumn::result: return QStringLiteral("結果");
    case LogColumn::detail: return QStringLiteral("詳細");
    }
    return {};
}

bool isSortable(LogColumn column) {
    return column != LogColumn::reduction && column != LogColumn::result && column != LogColumn::detail;
}

// A strict less-than on one field, so equal rows compare false both ways, as the standard sorting
// algorithms require. std::string compares its characters as unsigned bytes, which gives the byte
// order for the text columns.
bool sortsBefore(LogColumn column, const LogRow& a, const LogRow& b) {
    switch (column) {
    case LogColumn::executedAt: return a.executedAt < b.executedAt;
    case LogColumn::operation: return a.operation < b.operation;
    case LogColumn::targetPath: return a.targetPath < b.targetPath;
    case LogColumn::sizeBefore: return a.sizeBefore < b.sizeBefore;
    case LogColumn::sizeAfter: return a.sizeAfter < b.sizeAfter;
    case LogColumn::algorithm: return a.algorithm < b.algorithm;
    case LogColumn::duration: return a.durationMs < b.durationMs;
    case LogColumn::reduction:
    case LogColumn::result:
    case LogColumn::detail: return false;
    }
    return false;
}

// Read as minimum, ideal, maximum: the operation column has an ideal of 60 between 50 and 80,
// while targetPath and detail have no upper limit.
ColumnWidths columnWidths(LogColumn column) {
    switch (column) {
    case LogColumn::executedAt: return {130, 150, 180};
    case LogColumn::operation: return {50, 60, 80};
    case LogColumn::targetPath: return {200, 320, 0};
    case LogColumn::sizeBefore:
    case LogColumn::sizeAfter:
    case LogColumn::reduction: return {70, 90, 110};
    case LogColumn::algorithm: return {80, 100, 130};
    case LogColumn::duration: return {60, 80, 100};
    case LogColumn::result: return {50, 60, 80};
    case LogColumn::detail: return {120, 200, 0};
    }
    return {};
}

}  // namespace tolvane::views
