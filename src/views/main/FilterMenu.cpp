/*
 * Builds a menu of four exclusive option groups and keeps its check marks, clear action, title and
 * icon in step with one TableFilters value. A click goes through choose(), which updates the
 * value, calls sync() and then emits filtersChanged; setFilters() does the same without the
 * signal, so a caller can hand its stored filters back without starting a loop. Options are
 * recognised by the raw string held in their action's data.
 */
#include "views/main/FilterMenu.h"

#include "views/shared/FilterOption.h"
#include "views/shared/SymbolIcons.h"

#include <QActionGroup>

namespace tolvane::views {
namespace {

QString raw(std::string_view value) {
    return QString::fromLatin1(value.data(), static_cast<qsizetype>(value.size()));
}

}  // namespace

FilterMenu::FilterMenu(QWidget* parent) : QMenu(parent) {
    setObjectName(QStringLiteral("filterMenu"));
    const QString titles[4] = {QStringLiteral("種類"), QStringLiteral("状態"), QStringLiteral("サイズ"),
                               QStringLiteral("期待度")};
    for (int picker = 0; picker < 4; ++picker) {
        addSection(titles[picker]);
        m_groups[picker] = new QActionGroup(this);
        const auto add = [&](const QString& value, const QString& label) {
            addAction(filterOptionLabel(m_groups[picker], value, label));
        };
        switch (picker) {
        case 0:
            for (const auto kind : scanning::allKindFilters) {
                add(raw(scanning::rawValue(kind)), scanning::label(kind));
            }
            break;
        case 1:
            for (const auto status : scanning::allCompressionStatusFilters) {
                add(raw(scanning::rawValue(status)), scanning::label(status));
            }
            break;
        case 2:
            for (const auto size : scanning::allSizeRangeFilters) {
                add(raw(scanning::rawValue(size)), scanning::label(size));
            }
            break;
        default:
            // The raw value is the decimal number itself, so 3 stars is tagged "3", the form
            // sync() looks up.
            for (int stars = 0; stars <= 5; ++stars) {
                add(QString::number(stars), minStarsLabel(stars));
            }
            break;
        }
        // `picker` is captured by value since the loop variable is gone when the signal fires.
        // `triggered` reports activations and not setChecked(), so sync() does not lead back into
        // choose().
        connect(m_groups[picker], &QActionGroup::triggered, this,
                [this, picker](QAction* action) { choose(picker, action->data().toString()); });
    }
    addSeparator();
    m_clear = addAction(QStringLiteral("すべて解除"));
    connect(m_clear, &QAction::triggered, this, [this] {
        m_filters.clear();
        sync();
        emit filtersChanged(m_filters);
    });
    // Has to come last: sync() searches all four groups and dereferences m_clear.
    sync();
}

void FilterMenu::setFilters(const TableFilters& filters) {
    m_filters = filters;
    sync();
}

QAction* FilterMenu::option(int picker, const QString& rawValue) const {
    // Keeps the index inside m_groups, which has four entries.
    if (picker < 0 || picker > 3) {
        return nullptr;
    }
    for (auto* action : m_groups[picker]->actions()) {
        if (action->data().toString() == rawValue) {
            return action;
        }
    }
    return nullptr;
}

// Text that names no option falls back to `all` in the first three pickers and to 0 stars in the
// last, where toLongLong() yields 0 for a non-number. The menu is synchronised before the signal,
// so a listener already sees it matching the new filters.
void FilterMenu::choose(int picker, const QString& rawValue) {
    const std::string value = rawValue.toStdString();
    switch (picker) {
    case 0: m_filters.kind = scanning::kindFilterFromRaw(value).value_or(scanning::KindFilter::all); break;
    case 1:
        m_filters.status =
            scanning::compressionStatusFilterFromRaw(value).value_or(scanning::CompressionStatusFilter::all);
        break;
    case 2: m_filters.size = scanning::sizeRangeFilterFromRaw(value).value_or(scanning::SizeRangeFilter::all); break;
    default: m_filters.minStars = rawValue.toLongLong(); break;
    }
    sync();
    emit filtersChanged(m_filters);
}

void FilterMenu::sync() {
    const QString values[4] = {raw(scanning::rawValue(m_filters.kind)), raw(scanning::rawValue(m_filters.status)),
                               raw(scanning::rawValue(m_filters.size)), QString::number(m_filters.minStars)};
    for (int picker = 0; picker < 4; ++picker) {
        // Checking one action makes its exclusive group uncheck the former one, so nothing is
        // unchecked by hand; a value without an option leaves the group as it was.
        if (auto* action = option(picker, values[picker])) {
            action->setChecked(true);
        }
    }
    m_clear->setEnabled(m_filters.activeCount() > 0);
    const auto label = filterMenuLabel(m_filters);
    setTitle(label.title);
    setIcon(symbolIcon(label.symbol));
}

}  // namespace tolvane::views
