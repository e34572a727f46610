/*
 * Creates and keeps track of the application's windows: many main windows, but one log and one
 * settings window, each made when first opened. newMainWindow turns the Environment into the
 * callbacks and shared objects a main window works with, so menu commands in a window lead back
 * here. Windows are held through QPointer, which becomes null when a window is deleted elsewhere,
 * so each use checks it or tolerates null. The destructor deletes those still alive.
 */
#include "views/main/TolvaneApplication.h"

#include "app/BuildInfo.h"
#include "app/CommandLineText.h"
#include "scanning/FileStatusCache.h"
#include "views/info/LogScreen.h"
#include "views/info/SettingsView.h"
#include "views/main/CompressionGateModel.h"
#include "views/shared/FileRevealer.h"
#include "views/tools/AskAISheet.h"
#include "views/tools/SearchSheet.h"
#include "views/tools/StorageStatusDialog.h"
#include "views/tools/WizardSheet.h"

#include <QVBoxLayout>

namespace tolvane::views {

namespace {

QString infoText(const app::InfoDictionary& info, const char* key) {
    // A missing key and a value that is not a string both give "?", so the version text can always
    // be put together.
    const auto found = info.find(key);
    if (found == info.end()) {
        return QStringLiteral("?");
    }
    if (const auto* text = std::get_if<std::string>(&found->second)) {
        return QString::fromStdString(*text);
    }
    return QStringLiteral("?");
}

}  // namespace

TolvaneApplication::TolvaneApplication(Environment environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment)) {}

TolvaneApplication::~TolvaneApplication() {
    // The windows go before the members are destroyed, because main windows hold a plain pointer
    // to the status cache. Deleting a null pointer does nothing, so windows already gone need no
    // check.
    for (const QPointer<MainWindow>& window : m_mainWindows) {
        delete window.data();
    }
    delete m_logWindow.data();
    delete m_settingsWindow.data();
}

QString TolvaneApplication::appVersionDisplayString() {
    const app::InfoDictionary& info = app::buildInfo();
    // A version of 1.2 with build 34 would read "v1.2 (build 34)".
    return QStringLiteral("v") + infoText(info, "CFBundleShortVersionString") + QStringLiteral(" (build ") +
           infoText(info, "CFBundleVersion") + QStringLiteral(")");
}

scanning::FileStatusCache& TolvaneApplication::statusCache() {
    // Made on first request and then kept, so all main windows share one cache and its address
    // stays the same.
    if (!m_statusCache) {
        m_statusCache = std::make_unique<scanning::FileStatusCache>();
    }
    return *m_statusCache;
}

MainWindow* TolvaneApplication::newMainWindow() {
    ContentEnvironment content;
    content.statusCache = &statusCache();
    content.registeredItemNames = m_environment.registeredItemNames;
    content.registerPlaces = m_environment.registerPlaces;
    content.context = m_environment.context;
    // The default is stored back into the environment, so later windows use the same revealer
    // instead of making another.
    if (!m_environment.revealer) {
        m_environment.revealer = makeDesktopFileRevealer();
    }
    content.revealer = m_environment.revealer;
    content.makeGateModel = m_environment.makeGateModel;
    content.rescheduleReminder = m_environment.rescheduleReminder;
    content.openLogWindow = [this] { openLogWindow(); };
    // The callback is set only when there is an environment to build the view from; otherwise
    // openAbout stays empty.
    if (m_environment.aboutEnvironment) {
        content.openAbout = [this](QWidget* parent) -> QDialog* {
            // A new sheet at every opening, so it starts from scratch.
            auto* about = new AboutView(m_environment.aboutEnvironment(), parent);
            about->setAttribute(Qt::WA_DeleteOnClose);
            about->open();
            return about;
        };
    }
    content.openStorageStatus = [](QWidget* parent) -> QDialog* {
        auto* dialog = new StorageStatusDialog(parent);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
        return dialog;
    };
    // Both sheets dereference the context when opened, so without one their callbacks are left
    // empty. The lambdas keep their own copy of the pointer.
    if (m_environment.context != nullptr) {
        content.openWizard = [context = m_environment.context](QWidget* parent) -> QDialog* {
            return openWizardSheet(parent, *context);
        };
        content.openSearch = [context = m_environment.context](QWidget* parent) -> QDialog* {
            return openSearchSheet(parent, *context);
        };
    }
    content.openAskAI = [](QWidget* parent, const AIAskTarget& target) { return presentAskAI(parent, target); };
    content.container = m_environment.container;
    content.productPage = m_environment.productPage;
    content.subtitle = appVersionDisplayString();
    content.runs = m_environment.runs;

    PlatformMenuActions platform;
    // A window opened from the menu goes through this same function and so gets the same
    // environment. The function does not show the window it returns; that is up to the caller, as
    // here.
    platform.newWindow = [this] { newMainWindow()->show(); };
    platform.openSettings = [this] { openSettingsWindow(); };
    platform.quit = [this] { quit(); };
    platform.openSupportPage = m_environment.openSupportPage;

    auto* window = new MainWindow(std::move(content), platform);
    // Entries of deleted windows are dropped first, because they would otherwise make the list
    // look occupied and the next window would not get its kept geometry.
    std::erase_if(m_mainWindows, [](const QPointer<MainWindow>& w) { return w.isNull(); });
    // Another open window keeps its place: one opened beside it is placed
    // by the desktop instead of exactly over it.
    if (m_mainWindows.empty()) {
        window->restoreKeptGeometry();
    }
    // Added only after the check above, so the new window does not count as another open one.
    m_mainWindows.emplace_back(window);
    return window;
}

// Returns a separate list of the living windows. quit can therefore delete them while looping over
// it, but a caller should not keep the pointers for later.
std::vector<MainWindow*> TolvaneApplication::mainWindows() const {
    std::vector<MainWindow*> windows;
    for (const QPointer<MainWindow>& window : m_mainWindows) {
        if (window) {
            windows.push_back(window.data());
        }
    }
    return windows;
}

void TolvaneApplication::quit() {
    // Queued: the command comes from a menu item of a window that goes now.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // The main windows first: a run's progress sheet refuses to close
            // by itself, which would keep the application from quitting.
            for (MainWindow* window : mainWindows()) {
                delete window;
            }
            // Comes after the loop, so the environment's quit function runs with no main window
            // left.
            if (m_environment.quit) {
                m_environment.quit();
            }
        },
        Qt::QueuedConnection);
}

QWidget* TolvaneApplication::openLogWindow() {
    // The window is not set to delete itself on close, so closing only hides it, and the next call
    // shows the same one with its size kept.
    if (!m_logWindow) {
        auto* window = new QWidget(nullptr, Qt::Window);
        window->setObjectName(QStringLiteral("log"));
        window->setWindowTitle(QStringLiteral("履歴ログ"));
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        LogScreenEnvironment environment;
        environment.readHistory = m_environment.readHistory;
        environment.deleteAll = m_environment.deleteAllHistory;
        // The screen is a child of the window and is deleted with it.
        m_logScreen = new LogScreen(std::move(environment), window);
        layout->addWidget(m_logScreen);
        window->resize(960, 640);
        m_logWindow = window;
    }
    // Runs at every opening, since a reused window would otherwise still list the history from its
    // last load.
    refreshLogWindow();
    m_logWindow->show();
    m_logWindow->raise();
    m_logWindow->activateWindow();
    return m_logWindow;
}

void TolvaneApplication::refreshLogWindow() {
    // Does nothing before the log window has first been opened, or when no history reader was
    // supplied.
    if (m_logScreen && m_environment.readHistory) {
        m_logScreen->reload();
    }
}

QWidget* TolvaneApplication::openSettingsWindow() {
    if (!m_settingsWindow) {
        auto* view = new SettingsView(m_environment.settings);
        // The view is created without a parent and serves as the window itself, with no wrapper
        // around it as for the log.
        view->setWindowFlag(Qt::Window);
        view->setObjectName(QStringLiteral("settings"));
        view->setWindowTitle(QStringLiteral("設定"));
        m_settingsWindow = view;
    }
    m_settingsWindow->show();
    // Brings a window that is already open to the front; show() alone would leave it behind
    // others.
    m_settingsWindow->raise();
    m_settingsWindow->activateWindow();
    return m_settingsWindow;
}

}  // namespace tolvane::views
