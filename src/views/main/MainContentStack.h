#pragma once
// The main window's content area: the empty state while nothing is
// registered, the no-match state when the filters hide every row, or the
// table. Pages change with a short fade (the shared 0.2 s curve).

#include "views/main/TableFilters.h"

#include <QStackedWidget>

namespace tolvane::views {

class MainContentStack final : public QStackedWidget {
    Q_OBJECT
public:
    // `table` becomes the third page (owned by the stack).
    explicit MainContentStack(QWidget* table, QWidget* parent = nullptr);

    // Shows contentPage(hasItems, rows).
    void showContent(bool hasItems, const scanning::SharedDisplayRows& rows);
    [[nodiscard]] ContentPage page() const { return m_page; }

signals:
    void wizardRequested();
    void addPanelRequested();
    void aboutRequested();
    // "フィルタをクリア": filters and the search text.
    void clearFiltersAndSearchRequested();

private:
    void showPage(ContentPage page);

    ContentPage m_page = ContentPage::table;
};

}  // namespace tolvane::views
