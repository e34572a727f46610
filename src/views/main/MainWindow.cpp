#include "views/main/MainWindow.h"

#include <QMenuBar>
#include <QToolBar>

namespace tolvane::views {

MainWindow::MainWindow(ContentEnvironment environment, const PlatformMenuActions& platform, QWidget* parent)
    : QMainWindow(parent) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Brisma"));
    installMenus(*menuBar(), platform);
    m_content = new ContentView(std::move(environment), this);
    setCentralWidget(m_content);
    if (auto* toolbar = qobject_cast<QToolBar*>(m_content->toolbar())) {
        addToolBar(toolbar);
    }
    resize(960, 640);
}

}  // namespace tolvane::views
