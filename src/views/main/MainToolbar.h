#pragma once
// The main window's toolbar: the filter menu, then "容量解放ウィザード",
// the "追加" menu, "ストレージ詳細", "更新" and "使い方". It reports what the
// user asks for; the window acts on it.

#include "views/main/TableFilters.h"

#include <QToolBar>

class QToolButton;

namespace tolvane::views {

class FilterMenu;

class MainToolbar final : public QToolBar {
    Q_OBJECT
public:
    explicit MainToolbar(QWidget* parent = nullptr);

    void setFilters(const TableFilters& filters);
    [[nodiscard]] FilterMenu& filterMenu() const { return *m_filterMenu; }
    [[nodiscard]] QToolButton* filterButton() const { return m_filterButton; }
    [[nodiscard]] QMenu* addMenu() const { return m_addMenu; }

signals:
    void filtersChanged(const tolvane::views::TableFilters& filters);
    void wizardRequested();
    void addPanelRequested();
    void searchRequested();
    void storageStatusRequested();
    void refreshRequested();
    void aboutRequested();

private:
    FilterMenu* m_filterMenu = nullptr;
    QToolButton* m_filterButton = nullptr;
    QMenu* m_addMenu = nullptr;
};

}  // namespace tolvane::views
