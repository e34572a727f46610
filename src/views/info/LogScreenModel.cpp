/*
 * Derives everything the log window displays from one history snapshot plus the filters, query and
 * sort held here. A change to any of these ends in refilter(), which rebuilds m_shown, a list of
 * row indexes in sort order. Shown rows, placeholders and copies are then read through that list,
 * so a shown index is only good until the next refilter. The selection is kept by entry id
 * instead, which lets it outlive both refiltering and a new snapshot.
 */
#include "views/info/LogScreenModel.h"

#include "support/Format.h"
#include "views/info/HistoryTotals.h"
#include "views/info/LogTsv.h"

#include <algorithm>

namespace tolvane::views {

LogScreenModel::LogScreenModel() = default;

// After the swap the parameter holds the old history, which is handed back. The total covers all
// rows, whatever the filters hide. refilter() has to follow, because m_shown still holds indexes
// into the old rows.
HistorySnapshot LogScreenModel::setSnapshot(HistorySnapshot snapshot) {
    std::swap(m_snapshot, snapshot);
    m_totalSaved = views::totalSaved(*m_snapshot.rows);
    refilter();
    return snapshot;
}

void LogScreenModel::setOperationFilter(OperationFilter filter) {
    m_operationFilter = filter;
    refilter();
}

void LogScreenModel::setResultFilter(ResultFilter filter) {
    m_resultFilter = filter;
    refilter();
}

void LogScreenModel::setSearchQuery(const QString& query) {
    m_query = query;
    refilter();
}

bool LogScreenModel::setSort(LogColumn column, SortOrder order) {
    if (!isSortable(column)) {
        return false;
    }
    m_sortColumn = column;
    m_sortOrder = order;
    refilter();
    return true;
}

// The snapshot carries a ready-made order per column and direction, so changing the sort sorts
// nothing. The column's enum value is the position in that list and must stay in step with it.
const LogScreenModel::Order& LogScreenModel::order() const {
    const auto& orders = m_sortOrder == SortOrder::ascending ? *m_snapshot.ascending : *m_snapshot.descending;
    return orders[static_cast<std::size_t>(m_sortColumn)];
}

void LogScreenModel::refilter() {
    const std::vector<LogRow>& rows = *m_snapshot.rows;
    const std::vector<QString>& paths = *m_snapshot.foldedPaths;
    // The query is case-folded once here and then compared case-sensitively, so "Foo" is looked up
    // as "foo" and matches only paths stored in folded form.
    const QString query = m_query.toCaseFolded();
    const Order& sorted = order();
    m_shown.clear();
    m_shown.reserve(sorted.size());
    // Walking the sorted order keeps m_shown sorted: with order {2, 0, 1} and row 0 filtered out,
    // it becomes {2, 1}.
    for (const std::uint32_t index : sorted) {
        const LogRow& row = rows[index];
        if (passes(m_operationFilter, row) && passes(m_resultFilter, row) &&
            (query.isEmpty() || paths[index].contains(query, Qt::CaseSensitive))) {
            m_shown.push_back(index);
        }
    }
}

// `index` is a position in m_shown and is not range-checked; with m_shown {2, 1}, index 0 gives
// row 2 of the snapshot.
const LogRow& LogScreenModel::shownRow(int index) const {
    return (*m_snapshot.rows)[m_shown[static_cast<std::size_t>(index)]];
}

const QString& LogScreenModel::shownPath(int index) const {
    return (*m_snapshot.paths)[m_shown[static_cast<std::size_t>(index)]];
}

void LogScreenModel::selectShown(const std::vector<int>& shownIndexes, bool selected) {
    for (const int index : shownIndexes) {
        const std::string& id = shownRow(index).id;
        if (selected) {
            m_selection.insert(id);
        } else {
            m_selection.erase(id);
        }
    }
}

LogScreenModel::Placeholder LogScreenModel::placeholder() const {
    // Tested first because an empty history leaves m_shown empty too and would otherwise read as
    // noMatch.
    if (logCount() == 0) {
        return Placeholder::noHistory;
    }
    return m_shown.empty() ? Placeholder::noMatch : Placeholder::none;
}

QString LogScreenModel::operationMenuTitle() const {
    return m_operationFilter == OperationFilter::all ? QStringLiteral("操作")
                                                     : QStringLiteral("操作: ") + label(m_operationFilter);
}

QString LogScreenModel::resultMenuTitle() const {
    return m_resultFilter == ResultFilter::all ? QStringLiteral("結果")
                                               : QStringLiteral("結果: ") + label(m_resultFilter);
}

QString LogScreenModel::copyHelp() const {
    if (!m_selection.empty()) {
        return QStringLiteral("選択中の %1 件を TSV としてコピー").arg(m_selection.size());
    }
    return QStringLiteral("表示中の %1 件を TSV としてコピー").arg(m_shown.size());
}

QString LogScreenModel::footerCounts() const {
    QString text = QStringLiteral("履歴: %1 件 / 表示: %2 件").arg(logCount()).arg(shownCount());
    if (!m_selection.empty()) {
        text += QStringLiteral(" / 選択: %1 件").arg(m_selection.size());
    }
    return text;
}

QString LogScreenModel::footerTotal() const {
    if (m_totalSaved < 1) {
        return {};
    }
    return QStringLiteral("累計削減: ") + QString::fromStdString(support::formatBytes(m_totalSaved));
}

QString LogScreenModel::deleteConfirmTitle() {
    return QStringLiteral("ログを全削除しますか？");
}

QString LogScreenModel::deleteConfirmMessage() const {
    return QStringLiteral("履歴ログ %1 件を全て削除します。実ファイルには影響しません。").arg(logCount());
}

QString LogScreenModel::contextMenuLabel(std::size_t count) {
    return QStringLiteral("選択行をコピー (%1 件)").arg(count);
}

std::vector<const LogRow*> LogScreenModel::rowsToCopy(const std::optional<LogIdSet>& ids) const {
    // Null means no restriction. A given `ids` wins over the selection even when it is an empty
    // set, which then chooses nothing. With a and b selected but b hidden, only a is copied; if
    // both are hidden, the result is empty rather than every shown row. The returned pointers
    // refer to rows in the current snapshot.
    const LogIdSet* chosen = ids ? &*ids : (m_selection.empty() ? nullptr : &m_selection);
    std::vector<const LogRow*> rows;
    for (int i = 0; i < shownCount(); ++i) {
        const LogRow& row = shownRow(i);
        if (chosen == nullptr || chosen->contains(row.id)) {
            rows.push_back(&row);
        }
    }
    return rows;
}

std::optional<QString> LogScreenModel::copyText(const std::optional<LogIdSet>& ids) const {
    const std::vector<const LogRow*> rows = rowsToCopy(ids);
    if (rows.empty()) {
        return std::nullopt;
    }
    return historyTsv(rows);
}

}  // namespace tolvane::views
