/*
 * Joins the menu bar and the content view into one window and keeps its geometry in QSettings. The
 * constructor installs the menus first, because the content view is then given actions found in
 * them.
 */
#include "views/main/MainWindow.h"

#include "views/main/ContentViewSettings.h"

#include <QAction>
#include <QCloseEvent>
#include <QEvent>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QToolBar>

namespace tolvane::views {

MainWindow::MainWindow(ContentEnvironment environment, const PlatformMenuActions& platform, QWidget* parent)
    : QMainWindow(parent) {
    // Closing deletes the window, so it must be created with new, and pointers to it end with the
    // close.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Brisma"));
    installMenus(*menuBar(), platform);
    // The quit action is recognised by its Ctrl+Q shortcut. Without a match m_quit stays null,
    // which is tested before use below.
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
    m_content->followCompressCommand(commandAction(*menuBar(), app::Command::compressSelection));
    resize(960, 640);
}

MainWindow::~MainWindow() {
    // The application quits, or its session ends, with the window open.
    if (isVisible()) {
        keepGeometry();
    }
}

void MainWindow::restoreKeptGeometry() {
    const QByteArray kept = QSettings().value(QLatin1StringView(settingsKeys::mainWindowGeometry)).toByteArray();
    if (!kept.isEmpty()) {
        (void)restoreGeometry(kept);
    }
}

void MainWindow::keepGeometry() {
    QSettings().setValue(QLatin1StringView(settingsKeys::mainWindowGeometry), saveGeometry());
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    // Checked after the base class has handled the event: a refused close leaves the window open
    // and stores nothing.
    if (event->isAccepted()) {
        keepGeometry();
    }
}

bool MainWindow::event(QEvent* event) {
    // The state is only noted; the event still goes on to the base class.
    if (event->type() == QEvent::WindowBlocked) {
        m_blocked = true;
    } else if (event->type() == QEvent::WindowUnblocked) {
        m_blocked = false;
    }
    return QMainWindow::event(event);
}

}  // namespace tolvane::views
