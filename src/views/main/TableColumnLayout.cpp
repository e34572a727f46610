/*
 * Connects a QHeaderView to the column table and to a storage made of callbacks. Header signals
 * lead to clamping, saving or a new sort order, while restore, fitting and visibility changes
 * drive the header from the other side. Both directions raise the same header signals, so
 * m_updating marks changes made by this class and keeps them from being taken for the user's. Call
 * restore before relying on the widths; a ColumnFitter then calls fitWidths until a column is
 * sized by hand.
 */
#include "views/main/TableColumnLayout.h"

#include "views/shared/ColumnFitter.h"
#include "views/shared/ColumnWidths.h"

#include "views/main/TableColumns.h"

#include <QAction>
#include <QHeaderView>
#include <QMenu>
#include <QSettings>

#include <algorithm>
#include <utility>

namespace tolvane::views {
namespace {

// Returns the logical column, not its position on screen, and falls back to 0, the name column,
// when no entry sorts by the given value.
int columnOf(scanning::SortColumn sortColumn) {
    for (const auto& entry : tableColumns()) {
        if (entry.sortColumn == sortColumn) {
            return static_cast<int>(entry.column);
        }
    }
    return 0;
}

}  // namespace

ColumnLayoutStorage ColumnLayoutStorage::in(QSettings& settings) {
    // The lambdas hold a reference to the settings. A layout stored without the fit flag reads as
    // false, so its widths count as sized by the user.
    return {[&settings] { return settings.value(QLatin1String(mainTableColumnsKey)).toByteArray(); },
            [&settings](const QByteArray& state) { settings.setValue(QLatin1String(mainTableColumnsKey), state); },
            [&settings] { return settings.value(QLatin1String(mainTableColumnsFitKey), false).toBool(); },
            [&settings](bool fits) { settings.setValue(QLatin1String(mainTableColumnsFitKey), fits); }};
}

TableColumnLayout::TableColumnLayout(QHeaderView& header, ColumnLayoutStorage storage, QObject* parent)
    : QObject(parent), m_header(header), m_storage(std::move(storage)) {
    m_header.setSectionsMovable(true);
    m_header.setSectionsClickable(true);
    m_header.setSortIndicatorShown(true);
    m_header.setStretchLastSection(false);
    // The header takes one minimum for all sections, so it gets the smallest in the table, 60.
    // Larger ones, such as 180 for the name, are enforced in clampWidth.
    m_header.setMinimumSectionSize(std::ranges::min(tableColumns(), {}, &TableColumnSpec::minWidth).minWidth);
    m_header.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&m_header, &QHeaderView::customContextMenuRequested, this, &TableColumnLayout::showHeaderMenu);
    // This signal also fires for resizes made in code, which is why clampWidth checks m_updating
    // first.
    connect(&m_header, &QHeaderView::sectionResized, this, &TableColumnLayout::clampWidth);
    connect(&m_header, &QHeaderView::sectionMoved, this, [this] { save(); });
    connect(&m_header, &QHeaderView::sortIndicatorChanged, this, &TableColumnLayout::onSortIndicatorChanged);
}

void TableColumnLayout::restore() {
    // Restoring can change widths and the sort indicator. With the flag set, these changes neither
    // overwrite the stored layout nor alter m_sortOrder.
    m_updating = true;
    const QByteArray stored = m_storage.load ? m_storage.load() : QByteArray();
    const bool restored = !stored.isEmpty() && m_header.restoreState(stored);
    if (!restored) {
        for (const auto& entry : tableColumns()) {
            const int column = static_cast<int>(entry.column);
            m_header.resizeSection(column, entry.idealWidth);
            m_header.setSectionHidden(column, !entry.visibleByDefault);
        }
    }
    // The ideal widths add up to more than a window of the default size
    // shows: until the user sizes a column, the columns share the width.
    if (!restored || (m_storage.loadFitsWidth && m_storage.loadFitsWidth())) {
        m_fitter = new ColumnFitter(m_header, [this](int room) { fitWidths(room); });
    }
    m_header.setSectionHidden(static_cast<int>(TableColumn::name), false);
    m_updating = false;
    // Runs last because a restored header state brings its own sort indicator, which has to give
    // way to m_sortOrder.
    showIndicator();
}

void TableColumnLayout::fitWidths(int room) {
    std::vector<int> shown;
    std::vector<ColumnWidthRange> ranges;
    // Walks the columns in screen order but stores logical indexes, because resizeSection expects
    // those. The lists shown and ranges grow together, so widths[i] belongs to shown[i]; hidden
    // columns take no share of the room.
    for (int visual = 0; visual < m_header.count(); ++visual) {
        const int column = m_header.logicalIndex(visual);
        if (column < 0 || column >= tableColumnCount || m_header.isSectionHidden(column)) {
            continue;
        }
        const auto& entry = tableColumns()[static_cast<std::size_t>(column)];
        shown.push_back(column);
        ranges.push_back({entry.minWidth, entry.idealWidth});
    }
    const std::vector<int> widths = fittedColumnWidths(ranges, room);
    // The earlier value is put back instead of false, because a caller may already have set the
    // flag. In that case the save below does nothing either.
    const bool updating = m_updating;
    m_updating = true;
    for (std::size_t i = 0; i < shown.size(); ++i) {
        m_header.resizeSection(shown[i], widths[i]);
    }
    m_updating = updating;
    // Kept as shown: the next window opens with these widths, not wider
    // ones that would need a horizontal scroll bar.
    save();
}

void TableColumnLayout::setSortOrder(scanning::RowSortOrder order) {
    m_sortOrder = std::move(order);
    showIndicator();
}

void TableColumnLayout::setColumnVisible(int column, bool visible) {
    if (column < 0 || column >= tableColumnCount || !tableColumns()[static_cast<std::size_t>(column)].canHide) {
        return;
    }
    // Showing a column gives it a width; the user has not sized it.
    const bool updating = std::exchange(m_updating, true);
    m_header.setSectionHidden(column, !visible);
    if (visible && m_header.sectionSize(column) == 0) {
        m_header.resizeSection(column, tableColumns()[static_cast<std::size_t>(column)].idealWidth);
    }
    // Must come before the calls below, since save returns at once while the flag is set.
    m_updating = updating;
    if (m_fitter != nullptr && m_fitter->isActive()) {
        fitWidths(m_header.width());
    }
    save();
}

void TableColumnLayout::showHeaderMenu(const QPoint& position) {
    auto* menu = new QMenu(&m_header);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto& entry : tableColumns()) {
        const int column = static_cast<int>(entry.column);
        auto* action = menu->addAction(entry.title);
        action->setCheckable(true);
        // Set before the connection is made, so filling the menu does not call setColumnVisible.
        action->setChecked(!m_header.isSectionHidden(column));
        action->setEnabled(entry.canHide);
        connect(action, &QAction::toggled, this, [this, column](bool on) { setColumnVisible(column, on); });
    }
    // popup() returns at once, so the menu is on the heap and deletes itself when it closes.
    menu->popup(m_header.mapToGlobal(position));
}

void TableColumnLayout::clampWidth(int column, int, int newSize) {
    // A size of 0 is what the header reports for a section being hidden, so it must not be raised
    // to the minimum.
    if (m_updating || column < 0 || column >= tableColumnCount || newSize == 0) {
        return;
    }
    // Only the user sizes a column besides this class: the widths are
    // theirs from now on, also in later windows.
    if (m_fitter != nullptr) {
        m_fitter->stop();
    }
    const auto& entry = tableColumns()[static_cast<std::size_t>(column)];
    // For the kind column, with limits 60 and 110, a drag to 150 ends at 110 and one to 40 at 60.
    // The name column has a maximum of 0 and can grow freely.
    int clamped = std::max(newSize, entry.minWidth);
    if (entry.maxWidth > 0) {
        clamped = std::min(clamped, entry.maxWidth);
    }
    if (clamped != newSize) {
        // This resize emits sectionResized again; the flag makes that nested call return. It was
        // false on entry, so it can simply be cleared afterwards.
        m_updating = true;
        m_header.resizeSection(column, clamped);
        m_updating = false;
    }
    save();
}

void TableColumnLayout::onSortIndicatorChanged(int section, Qt::SortOrder order) {
    if (m_updating || section < 0 || section >= tableColumnCount) {
        return;
    }
    const auto column = tableColumns()[static_cast<std::size_t>(section)].sortColumn;
    // Removing the column before putting it in front keeps each column in the order once. From
    // name, a click on kind gives kind, name; a click on name then gives name, kind.
    std::erase_if(m_sortOrder, [&](const scanning::RowSortComparator& c) { return c.column == column; });
    m_sortOrder.insert(m_sortOrder.begin(), {column, order == Qt::AscendingOrder});
    emit sortOrderChanged(m_sortOrder);
}

void TableColumnLayout::showIndicator() {
    if (m_sortOrder.empty()) {
        return;
    }
    // Without the flag, setting the indicator would come back through onSortIndicatorChanged and
    // emit sortOrderChanged for an order set by code.
    m_updating = true;
    m_header.setSortIndicator(columnOf(m_sortOrder.front().column),
                              m_sortOrder.front().ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    m_updating = false;
}

void TableColumnLayout::save() {
    // Skips the half-applied states between the steps of a larger change; whoever sets the flag
    // saves after clearing it if the result is to be kept.
    if (m_updating || !m_storage.save) {
        return;
    }
    m_storage.save(m_header.saveState());
    if (m_storage.saveFitsWidth) {
        m_storage.saveFitsWidth(m_fitter != nullptr && m_fitter->isActive());
    }
}

}  // namespace tolvane::views
