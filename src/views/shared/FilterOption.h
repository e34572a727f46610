#pragma once

#include <QString>

class QAction;
class QActionGroup;

namespace tolvane::views {

// One option of an inline filter picker: a checkable action in `group`
// (exclusive), labelled `label` and tagged with the case's raw value in
// QAction::data(), so a menu bound to a filter checks the matching option.
QAction* filterOptionLabel(QActionGroup* group, const QString& rawValue, const QString& label);

}  // namespace tolvane::views
