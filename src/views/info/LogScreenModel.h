#pragma once
// The state and rules of the history-log window without any widget: the
// filters, the path search, the sort, the selection of entry ids, the counts
// and texts the window shows, and the rows a copy takes.
//
// The selection is a set of entry ids of its own: filters and the search hide
// rows without dropping their ids, so the counts include hidden ids, copies
// leave them out, and relaxing a filter shows them selected again.
//
// Not thread-safe; GUI thread.

#include "views/info/HistorySnapshot.h"
#include "views/info/LogColumn.h"
#include "views/info/LogFilters.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tolvane::views {

using LogIdSet = std::unordered_set<std::string>;

class LogScreenModel {
public:
    enum class Placeholder { none, noHistory, noMatch };
    enum class SortOrder { ascending, descending };

    LogScreenModel();

    // Replaces the whole history; filters, search, sort and selection stay.
    // Returns the previous history, so the caller can release it elsewhere.
    HistorySnapshot setSnapshot(HistorySnapshot snapshot);
    void setOperationFilter(OperationFilter filter);
    void setResultFilter(ResultFilter filter);
    // Used exactly as typed: never trimmed.
    void setSearchQuery(const QString& query);
    // False (and nothing changes) for a column without a sort value.
    bool setSort(LogColumn column, SortOrder order);

    [[nodiscard]] OperationFilter operationFilter() const { return m_operationFilter; }
    [[nodiscard]] ResultFilter resultFilter() const { return m_resultFilter; }
    [[nodiscard]] const QString& searchQuery() const { return m_query; }
    [[nodiscard]] LogColumn sortColumn() const { return m_sortColumn; }
    [[nodiscard]] SortOrder sortOrder() const { return m_sortOrder; }

    [[nodiscard]] int logCount() const { return static_cast<int>(m_snapshot.rows->size()); }
    [[nodiscard]] int shownCount() const { return static_cast<int>(m_shown.size()); }
    [[nodiscard]] const LogRow& shownRow(int index) const;
    [[nodiscard]] const QString& shownPath(int index) const;
    [[nodiscard]] const std::vector<LogRow>& logs() const { return *m_snapshot.rows; }

    [[nodiscard]] const LogIdSet& selection() const { return m_selection; }
    void setSelection(LogIdSet ids) { m_selection = std::move(ids); }
    [[nodiscard]] bool isSelected(const LogRow& row) const { return m_selection.contains(row.id); }
    // Puts the given shown rows into, or takes them out of, the selection;
    // hidden ids stay as they are.
    void selectShown(const std::vector<int>& shownIndexes, bool selected);

    [[nodiscard]] std::int64_t totalSaved() const { return m_totalSaved; }
    [[nodiscard]] Placeholder placeholder() const;
    [[nodiscard]] bool canCopy() const { return !m_shown.empty(); }
    [[nodiscard]] bool canDeleteAll() const { return logCount() > 0; }

    [[nodiscard]] QString operationMenuTitle() const;
    [[nodiscard]] QString resultMenuTitle() const;
    [[nodiscard]] QString copyHelp() const;
    [[nodiscard]] QString footerCounts() const;
    // "累計削減: " and the total, or empty while nothing was saved.
    [[nodiscard]] QString footerTotal() const;
    [[nodiscard]] QString deleteConfirmMessage() const;
    [[nodiscard]] static QString deleteConfirmTitle();
    [[nodiscard]] static QString contextMenuLabel(std::size_t count);

    // The rows a copy takes, in shown order: the shown rows whose ids are in
    // `ids`; without `ids`, the shown selected rows, or every shown row when
    // nothing is selected.
    [[nodiscard]] std::vector<const LogRow*> rowsToCopy(const std::optional<LogIdSet>& ids) const;
    // The tab-separated text of those rows, or none when no row is chosen.
    [[nodiscard]] std::optional<QString> copyText(const std::optional<LogIdSet>& ids) const;

private:
    using Order = HistorySnapshot::Order;
    [[nodiscard]] const Order& order() const;
    void refilter();

    HistorySnapshot m_snapshot;
    OperationFilter m_operationFilter = OperationFilter::all;
    ResultFilter m_resultFilter = ResultFilter::all;
    QString m_query;
    LogColumn m_sortColumn = LogColumn::executedAt;
    SortOrder m_sortOrder = SortOrder::descending;
    LogIdSet m_selection;
    std::int64_t m_totalSaved = 0;
    Order m_shown;
};

}  // namespace tolvane::views
