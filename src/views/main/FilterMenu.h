#pragma once
// The filter menu: four exclusive pickers under their titles ("種類",
// "状態", "サイズ", "期待度") with the current choice checked, a divider and
// "すべて解除" (disabled while no filter is active). It shows the values it
// is given and reports the user's choices; storing them is the caller's.

#include "views/main/TableFilters.h"

#include <QMenu>

class QActionGroup;

namespace tolvane::views {

class FilterMenu final : public QMenu {
    Q_OBJECT
public:
    explicit FilterMenu(QWidget* parent = nullptr);

    void setFilters(const TableFilters& filters);
    [[nodiscard]] const TableFilters& filters() const { return m_filters; }
    [[nodiscard]] QAction* clearAction() const { return m_clear; }
    // The option of a picker (0 kind, 1 status, 2 size, 3 stars) tagged
    // with `rawValue` ("all", "file", … or "0" to "5"); null when none.
    [[nodiscard]] QAction* option(int picker, const QString& rawValue) const;

signals:
    // A picker choice or "すべて解除" (inside the shared animation).
    void filtersChanged(const tolvane::views::TableFilters& filters);

private:
    void sync();
    void choose(int picker, const QString& rawValue);

    TableFilters m_filters;
    QActionGroup* m_groups[4] = {};
    QAction* m_clear = nullptr;
};

}  // namespace tolvane::views
