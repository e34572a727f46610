/*
 * Reorders a row list in place by several columns at once. Collation keys for the text columns are
 * built first, then a list of row numbers is sorted by those keys and the rows' own sort values,
 * and the rows are moved last. That order matters: keys and comparisons both address a row by its
 * old position, so no row may move before the sort is done.
 */
#include "scanning/RowSortOrder.h"

#include <QCollator>
#include <QCollatorSortKey>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <numeric>
#include <optional>

namespace tolvane::scanning {

namespace {

// Needs only `<`; values that neither side orders before the other count as equal, which hands the
// decision to the next comparator.
template <typename T>
int threeWay(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

void sortRows(DisplayRows& rows, const RowSortOrder& order) {
    if (order.empty() || rows.size() < 2) {
        return;
    }
    // The C locale (a bare environment, LANG=C.UTF-8) collates by code
    // point and ignores both options below, so it takes the neutral
    // English order instead.
    QLocale locale;
    if (locale.language() == QLocale::C) {
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    }
    QCollator collator{locale};
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);

    // Collation keys once per row for the text columns in use.
    const bool byName = std::any_of(order.begin(), order.end(), [](auto c) { return c.column == SortColumn::name; });
    const bool byPath = std::any_of(order.begin(), order.end(), [](auto c) { return c.column == SortColumn::path; });
    // Optional because a QCollatorSortKey cannot be default-constructed. A slot is filled only
    // when its column occurs in `order`, which is what lets compareBy dereference it unchecked.
    std::vector<std::optional<QCollatorSortKey>> nameKeys(rows.size());
    std::vector<std::optional<QCollatorSortKey>> pathKeys(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (byName) {
            nameKeys[i] = collator.sortKey(qtext(rows[i].displayName()));
        }
        if (byPath) {
            pathKeys[i] = collator.sortKey(QString::fromStdString(rows[i].parentPathDisplay()));
        }
    }

    const auto compareBy = [&](SortColumn column, std::size_t a, std::size_t b) {
        const DisplayRow& x = rows[a];
        const DisplayRow& y = rows[b];
        switch (column) {
        case SortColumn::name: return nameKeys[a]->compare(*nameKeys[b]);
        case SortColumn::path: return pathKeys[a]->compare(*pathKeys[b]);
        case SortColumn::kind: return threeWay(x.kindSortKey(), y.kindSortKey());
        case SortColumn::status: return threeWay(x.statusSortKey(), y.statusSortKey());
        case SortColumn::logicalSize: return threeWay(x.logicalSizeSortKey(), y.logicalSizeSortKey());
        case SortColumn::physicalSize: return threeWay(x.physicalSizeSortKey(), y.physicalSizeSortKey());
        case SortColumn::ratio: return threeWay(x.ratioSortKey(), y.ratioSortKey());
        case SortColumn::stars: return threeWay(x.stars(), y.stars());
        case SortColumn::mtime: return threeWay(x.mtimeSortKey(), y.mtimeSortKey());
        }
        return 0;
    };

    std::vector<std::size_t> index(rows.size());
    std::iota(index.begin(), index.end(), std::size_t{0});
    std::stable_sort(index.begin(), index.end(), [&](std::size_t a, std::size_t b) {
        for (const auto& comparator : order) {
            const int c = compareBy(comparator.column, a, b);
            if (c != 0) {
                // Descending turns the test round instead of reversing the finished list, so equal
                // rows keep their order in both directions. With c = -1, an ascending comparator
                // puts a first and a descending one puts b first.
                return comparator.ascending ? c < 0 : c > 0;
            }
        }
        return false;
    });
    DisplayRows sorted;
    sorted.reserve(rows.size());
    for (const std::size_t i : index) {
        // `index` holds each row number once, so no row is moved from twice.
        sorted.push_back(std::move(rows[i]));
    }
    rows = std::move(sorted);
}

}  // namespace tolvane::scanning
