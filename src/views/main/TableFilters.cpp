/*
 * Derives what the filter menu and content area display from the current filter values and rows.
 * Apart from clear, the functions here only compute a result from their input.
 */
#include "views/main/TableFilters.h"

namespace tolvane::views {

int TableFilters::activeCount() const {
    // Each filter adds at most 1, whatever its value: a chosen kind plus a minimum of 3 stars
    // gives 2.
    return (kind != scanning::KindFilter::all ? 1 : 0) + (status != scanning::CompressionStatusFilter::all ? 1 : 0) +
           (size != scanning::SizeRangeFilter::all ? 1 : 0) + (minStars > 0 ? 1 : 0);
}

void TableFilters::clear() {
    kind = scanning::KindFilter::all;
    status = scanning::CompressionStatusFilter::all;
    size = scanning::SizeRangeFilter::all;
    minStars = 0;
}

FilterMenuLabel filterMenuLabel(const TableFilters& filters) {
    const int active = filters.activeCount();
    if (active == 0) {
        return {QStringLiteral("絞り込み"), QStringLiteral("line.3.horizontal.decrease.circle")};
    }
    return {QStringLiteral("絞り込み（") + QString::number(active) + QStringLiteral("）"),
            QStringLiteral("line.3.horizontal.decrease.circle.fill")};
}

QString minStarsLabel(std::int64_t minStars) {
    switch (minStars) {
    case 0: return QStringLiteral("全て表示");
    case 5: return QStringLiteral("★★★★★ のみ");
    // Repeats the star character, so 3 gives "★★★ 以上".
    default: return QString(static_cast<int>(minStars), QChar(0x2605)) + QStringLiteral(" 以上");
    }
}

ContentPage contentPage(bool hasItems, const scanning::SharedDisplayRows& rows) {
    if (!hasItems) {
        return ContentPage::empty;
    }
    // Null rows mean no result has been computed yet, so they fall through to the table instead of
    // reporting no match.
    if (rows && rows->empty()) {
        return ContentPage::noMatch;
    }
    return ContentPage::table;
}

}  // namespace tolvane::views
