#include "views/main/MainWindow.h"

#include <QAction>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

namespace tolvane::views {

MainWindow::MainWindow(ContentEnvironment environment, const PlatformMenuActions& platform, QWidget* parent)
    : QMainWindow(parent) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Brisma"));
    installMenus(*menuBar(), platform);
    for (QAction* action : menuBar()->findChildren<QAction*>()) {
        if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Q)) {
            m_quit = action;
        }
    }
    m_content = new ContentView(std::move(environment), this);
    setCentralWidget(m_content);
    if (auto* toolbar = qobject_cast<QToolBar*>(m_content->toolbar())) {
        addToolBar(toolbar);
    }
    // A window-modal sheet takes the window's shortcuts away; quitting
    // stays possible from the progress sheet, which may stay open for as
    // long as a run takes.
    if (m_quit != nullptr) {
        m_content->carryToProgressSheets({m_quit});
    }
    resize(960, 640);
}

bool MainWindow::event(QEvent* event) {
    if (event->type() == QEvent::WindowBlocked) {
        m_blocked = true;
    } else if (event->type() == QEvent::WindowUnblocked) {
        m_blocked = false;
    }
    return QMainWindow::event(event);
}

}  // namespace tolvane::views
