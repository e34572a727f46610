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
    ~MainWindow() override;

    // Places and sizes the window, before it is shown, as the last main
    // window was when it closed (kept as "mainWindowGeometry"); the default
    // size when none was kept. A place off every screen is brought onto one.
    void restoreKeptGeometry();

    [[nodiscard]] ContentView* contentView() const { return m_content; }
    // The menu item that quits the application ("Brisma を終了").
    [[nodiscard]] QAction* quitAction() const { return m_quit; }
    // True while a window-modal sheet keeps input from the window.
    [[nodiscard]] bool isBlockedBySheet() const { return m_blocked; }

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The window's place and size, for the next launch: the last main
    // window closed wins.
    void keepGeometry();

    ContentView* m_content = nullptr;
    QAction* m_quit = nullptr;
    bool m_blocked = false;
};

}  // namespace tolvane::views
