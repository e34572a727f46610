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

private:
    ContentView* m_content = nullptr;
};

}  // namespace tolvane::views
