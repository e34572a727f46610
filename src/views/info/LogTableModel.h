#pragma once
// Adapts the history-log window's shown rows (LogScreenModel) to a table:
// texts, tooltips, colours and fonts per column. Holds no rows of its own.
// Sorting goes through sort(), which only the sortable columns accept.

#include "views/info/LogScreenModel.h"

#include <QAbstractTableModel>
#include <QFont>

namespace tolvane::views {

class LogTableModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    // Raw values for tests and copies: the entry's id.
    static constexpr int idRole = Qt::UserRole + 1;

    explicit LogTableModel(LogScreenModel& model, QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

    // Runs `change` on the screen model and tells the views that every row
    // may have changed.
    template <typename Change>
    void update(Change&& change) {
        beginResetModel();
        change(m_model);
        endResetModel();
    }

private:
    [[nodiscard]] QVariant text(const LogRow& row, LogColumn column, int shownIndex) const;

    LogScreenModel& m_model;
    QFont m_digits;
};

}  // namespace tolvane::views
