#pragma once
// One main window: the menus and the content view. Several may be open;
// each receives every menu command.

#include "views/main/AppMenus.h"
#include "views/main/ContentView.h"

#include <QMainWindow>

namespace tolvane::views {

class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(ContentEnvironment environment, const PlatformMenuActions& platform, QWidget* parent = nullptr);

    [[nodiscard]] ContentView* contentView() const { return m_content; }
    // The menu item that quits the application ("Brisma を終了").
    [[nodiscard]] QAction* quitAction() const { return m_quit; }
    // True while a window-modal sheet keeps input from the window.
    [[nodiscard]] bool isBlockedBySheet() const { return m_blocked; }

protected:
    bool event(QEvent* event) override;

private:
    ContentView* m_content = nullptr;
    QAction* m_quit = nullptr;
    bool m_blocked = false;
};

}  // namespace tolvane::views
