#pragma once
// The menu bar of a main window: titles, places, order and shortcuts of the
// menu commands. Every command item only posts its command notification;
// whether it can be carried out is the receiving window's decision.

#include "app/Commands.h"

#include <QKeySequence>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QAction;
class QMainWindow;
class QMenuBar;

namespace tolvane::views {

// One menu item as declared: the menu it sits in, its title, its shortcut,
// and the command it posts (nothing for the platform's own entries and the
// support page).
struct MenuItemSpec {
    QString menu;
    QString title;
    QKeySequence shortcut;
    std::optional<app::Command> command;
};

// What the platform entries of the menus do (they post no command).
struct PlatformMenuActions {
    std::function<void()> newWindow;
    std::function<void()> openSettings;
    std::function<void()> quit;
    std::function<void()> openSupportPage;
};

// Fills `bar` with the application menu, the File menu, the "情報" menu and
// the Help menu, in this order.
void installMenus(QMenuBar& bar, const PlatformMenuActions& platform);

// The item of `bar` that posts `command` (the first, in menu order).
[[nodiscard]] QAction* commandAction(const QMenuBar& bar, app::Command command);

// The items of `bar` in menu order, dividers left out (for checks).
[[nodiscard]] std::vector<MenuItemSpec> describeMenus(const QMenuBar& bar);

}  // namespace tolvane::views
