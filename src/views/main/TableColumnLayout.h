#pragma once
// The main table's header: column titles, per-column width limits (Qt's
// minimum is one value per header), moving, showing and hiding columns from
// the header's menu ("名前" always shown), the stored layout under
// "mainTableColumns", and the sort order a header click makes: the clicked
// column first, the earlier columns kept behind it as tie-breakers.

#include "scanning/RowSortOrder.h"

#include <QByteArray>
#include <QObject>

#include <functional>

class QHeaderView;
class QSettings;

namespace tolvane::views {

class ColumnFitter;

// Where the header's layout is kept between windows. Any function may be
// empty: nothing is read, or nothing is kept.
struct ColumnLayoutStorage {
    std::function<QByteArray()> load;
    std::function<void(const QByteArray&)> save;
    // Whether the kept widths are still fitted to the table's width, so
    // that they go on following it.
    std::function<bool()> loadFitsWidth;
    std::function<void(bool)> saveFitsWidth;

    // The layout under "mainTableColumns" (and "mainTableColumnsFitWidth")
    // in `settings`, which must outlive every user of the result.
    [[nodiscard]] static ColumnLayoutStorage in(QSettings& settings);
};

class TableColumnLayout final : public QObject {
    Q_OBJECT
public:
    TableColumnLayout(QHeaderView& header, ColumnLayoutStorage storage, QObject* parent = nullptr);

    // Applies the stored layout, or the defaults (ideal widths, "場所"
    // hidden); "名前" is shown whatever was stored. Until the user sizes a
    // column by hand the widths follow the table's width, across windows
    // too. Call once the header has its model.
    void restore();

    [[nodiscard]] const scanning::RowSortOrder& sortOrder() const { return m_sortOrder; }
    // Sets the order and shows its first column in the header.
    void setSortOrder(scanning::RowSortOrder order);
    // Shows or hides a column (never "名前").
    void setColumnVisible(int column, bool visible);

signals:
    void sortOrderChanged(const tolvane::scanning::RowSortOrder& order);

private:
    void fitWidths(int room);
    void showHeaderMenu(const QPoint& position);
    void clampWidth(int column, int oldSize, int newSize);
    void onSortIndicatorChanged(int section, Qt::SortOrder order);
    void showIndicator();
    void save();

    QHeaderView& m_header;
    ColumnLayoutStorage m_storage;
    ColumnFitter* m_fitter = nullptr;  // while the default widths apply
    scanning::RowSortOrder m_sortOrder{{scanning::SortColumn::name, true}};
    bool m_updating = false;
};

}  // namespace tolvane::views
