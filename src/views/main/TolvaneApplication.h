#pragma once
// The window application: its three scenes (main windows, the history-log
// window "log", the settings window), the status cache of the process and
// the version subtitle. It is created after the store has been opened and
// the launch recorded (see WindowMode.h). GUI thread only.

#include "views/info/AboutView.h"
#include "views/info/SettingsEnvironment.h"
#include "views/main/ContentView.h"
#include "views/info/LogRow.h"
#include "views/main/MainWindow.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace tolvane::scanning {
class FileStatusCache;
}

namespace tolvane::views {

class LogScreen;

class TolvaneApplication final : public QObject {
    Q_OBJECT
public:
    struct Environment {
        std::function<std::optional<std::vector<std::string>>()> registeredItemNames;
        // Registration of dropped and picked places, one store transaction per call.
        std::function<std::vector<registration::RegistrationOutcome>(std::span<const registration::PlaceRequest>)>
            registerPlaces;
        // The store; null: no registered items, no runs.
        models::ModelContext* context = nullptr;
        models::ModelContainer* container = nullptr;
        // The maker's product page ("最新版を確認" without a page of its own).
        std::string productPage;
        // Reveals files in the file manager; null: the desktop's.
        std::shared_ptr<FileRevealer> revealer;
        // The history-log window's store access (see LogScreenEnvironment).
        std::function<std::vector<LogRow>(std::stop_token)> readHistory;
        std::function<void()> deleteAllHistory;
        // The About sheet's store, diagnostics and browser; none: no sheet.
        std::function<AboutEnvironment()> aboutEnvironment;
        std::function<std::unique_ptr<CompressionGateModel>()> makeGateModel;
        std::function<void(bool enabled, std::int64_t count)> rescheduleReminder;
        std::function<void()> openSupportPage;
        std::function<void()> quit;
        // The session's notification center and scheduler for the settings window.
        SettingsEnvironment settings;
        // What every main window's runs use of the machine; required.
        operations::RunServices runs;
    };

    explicit TolvaneApplication(Environment environment, QObject* parent = nullptr);
    ~TolvaneApplication() override;

    // A new main window (the window group's content), not yet shown; where
    // and as large as the last one closed when no other is open.
    MainWindow* newMainWindow();
    // Shows the one history-log window, creating it on first use.
    QWidget* openLogWindow();
    // Shows the one settings window, creating it on first use.
    QWidget* openSettingsWindow();

    [[nodiscard]] std::vector<MainWindow*> mainWindows() const;
    // The status cache when a main window has created it, else null.
    [[nodiscard]] scanning::FileStatusCache* statusCacheIfCreated() const { return m_statusCache.get(); }
    // Reads the history-log window's entries again when it is open.
    void refreshLogWindow();
    // "Brisma を終了": every main window goes the way closing it goes (a
    // run is cancelled, its files in flight finish, what finished is saved),
    // then the application quits. Returns at once; the rest is queued.
    void quit();

    // "v<short version> (build <build>)", "?" for a missing value.
    [[nodiscard]] static QString appVersionDisplayString();

private:
    scanning::FileStatusCache& statusCache();

    Environment m_environment;
    std::unique_ptr<scanning::FileStatusCache> m_statusCache;
    std::vector<QPointer<MainWindow>> m_mainWindows;
    QPointer<QWidget> m_logWindow;
    QPointer<LogScreen> m_logScreen;
    QPointer<QWidget> m_settingsWindow;
};

}  // namespace tolvane::views
