#pragma once
// The main window's root view: the version, the search field, the content,
// the bottom action bar, the drop target for files and folders, the
// registration sheets, the progress sheet and the window's alerts, and the
// receivers of the eleven menu commands.
//
// Every main window subscribes to the commands, but a command acts only in
// the active main window (else the one active last), so one Ctrl+O opens one
// panel and one "圧縮" starts one run.

#include "app/Commands.h"
#include "registration/RegistrationOutcome.h"
#include "views/main/FolderRegistrationModel.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
#include <QMessageBox>

namespace tolvane::models {
class ModelContext;
}
namespace tolvane::operations {
class OperationController;
}
namespace tolvane::scanning {
class FileStatusCache;
}

namespace tolvane::views {

class BottomActionBar;
class CompressionGateModel;
class FileRevealer;
class ProgressSheetPresenter;
class RegistrationFlow;
class RegistrationPresenter;
class WindowAlerts;

// What the view needs from the application object.
struct ContentEnvironment {
    scanning::FileStatusCache* statusCache = nullptr;
    // The store's context for the window's runs; null: no runs.
    models::ModelContext* context = nullptr;
    // Display names of the registered items, in store order; nothing when
    // the store cannot be read.
    std::function<std::optional<std::vector<std::string>>()> registeredItemNames;
    // Registers places in one store transaction, one outcome per place.
    std::function<std::vector<registration::RegistrationOutcome>(std::span<const registration::PlaceRequest>)>
        registerPlaces;
    // The folder sheet's file count (null: FolderFileCounter).
    FolderCount countFiles;
    std::function<std::unique_ptr<CompressionGateModel>()> makeGateModel;
    // Reschedules the reminder with the setting and the number of items.
    std::function<void(bool enabled, std::int64_t count)> rescheduleReminder;
    std::function<void()> openLogWindow;
    // Present a new sheet over `parent`; null: the sheet does not exist yet.
    std::function<void(QWidget* parent)> openAbout;
    std::function<void(QWidget* parent)> openStorageStatus;
    std::function<void(QWidget* parent)> openWizard;
    std::function<void(QWidget* parent)> openSearch;
    // The former-name notice: the running program (empty: this process's)
    // and where the old copy would be (nothing: the installed location).
    std::filesystem::path runningProgram;
    std::optional<std::filesystem::path> legacyCopy;
    std::shared_ptr<FileRevealer> revealer;
    QString subtitle;
};

class ContentView final : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(ContentEnvironment environment, QWidget* parent = nullptr);
    ~ContentView() override;

    [[nodiscard]] CompressionGateModel* gateModel() const { return m_gateModel.get(); }
    [[nodiscard]] QListWidget* itemList() const { return m_items; }
    [[nodiscard]] RegistrationFlow* registrationFlow() const { return m_flow; }
    [[nodiscard]] RegistrationPresenter* registration() const { return m_registration; }
    [[nodiscard]] operations::OperationController* operationController() const { return m_controller.get(); }
    [[nodiscard]] WindowAlerts* alerts() const { return m_alerts; }
    [[nodiscard]] BottomActionBar* bottomActionBar() const { return m_bottomBar; }
    [[nodiscard]] QLineEdit* searchField() const { return m_search; }
    [[nodiscard]] QLabel* versionLabel() const { return m_version; }
    [[nodiscard]] QMessageBox* legacyNotice() const { return m_legacyNotice; }
    // Set by the menu's "すべて圧縮…"; the guidance bar answers it.
    [[nodiscard]] bool showCompressAllFromMenu() const { return m_showCompressAllFromMenu; }

    // Loads the registered items, stores their number under
    // "registeredItemCountCache" and reschedules the reminder.
    void reloadRegisteredItems();

signals:
    // After each received command has been handled in this window.
    void commandHandled(tolvane::app::Command command);
    void showCompressAllFromMenuChanged();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // Once per user: the first time a main view appears, the About sheet.
    void openAboutOnFirstLaunch();
    void showLegacyNoticeIfNeeded();
    void handle(app::Command command);
    void openSheet(const std::function<void(QWidget*)>& factory, app::Command command);

    ContentEnvironment m_environment;
    std::unique_ptr<CompressionGateModel> m_gateModel;
    std::unique_ptr<operations::OperationController> m_controller;
    QLabel* m_version = nullptr;
    QLineEdit* m_search = nullptr;
    QListWidget* m_items = nullptr;
    BottomActionBar* m_bottomBar = nullptr;
    RegistrationFlow* m_flow = nullptr;
    RegistrationPresenter* m_registration = nullptr;
    WindowAlerts* m_alerts = nullptr;
    ProgressSheetPresenter* m_progressSheets = nullptr;
    QPointer<QMessageBox> m_legacyNotice;
    bool m_showCompressAllFromMenu = false;
    bool m_hasAppeared = false;
};

}  // namespace tolvane::views
