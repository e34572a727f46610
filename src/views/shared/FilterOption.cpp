/*
 * Makes a checkable menu option owned by its action group, which is set exclusive on each call so
 * that one option at a time is checked.
 */
#include "views/shared/FilterOption.h"

#include <QAction>
#include <QActionGroup>

namespace tolvane::views {

QAction* filterOptionLabel(QActionGroup* group, const QString& rawValue, const QString& label) {
    group->setExclusive(true);
    auto* action = new QAction(label, group);
    action->setCheckable(true);
    action->setData(rawValue);
    group->addAction(action);
    return action;
}

}  // namespace tolvane::views
