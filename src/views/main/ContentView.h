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
#include "operations/OperationController.h"
#include "registration/RegistrationOutcome.h"
#include "views/main/FolderRegistrationModel.h"
#include "views/shared/AIAskTarget.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QDialog>
class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
#include <QMessageBox>

namespace tolvane::models {
class ModelContainer;
class ModelContext;
}  // namespace tolvane::models
namespace tolvane::scanning {
class FileStatusCache;
}

namespace tolvane::views {

class BottomActionBar;
class CompressionGateModel;
class ContentTable;
class ContentViewModel;
class GuidanceBar;
class FileRevealer;
class ProgressSheetPresenter;
class RegistrationFlow;
class RegistrationPresenter;
class WindowAlerts;

// What the view needs from the application object.
struct ContentEnvironment {
    scanning::FileStatusCache* statusCache = nullptr;
    // The store; null: no registered items, no runs.
    models::ModelContext* context = nullptr;
    models::ModelContainer* container = nullptr;
    // Display names of the registered items, in store order, for the list
    // shown until the table is in place; null: the model's items.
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
    // Open a new sheet over `parent` and return it (closing it resets the
    // window's flag); null, or a null sheet: the sheet does not exist yet.
    std::function<QDialog*(QWidget* parent)> openAbout;
    std::function<QDialog*(QWidget* parent)> openStorageStatus;
    std::function<QDialog*(QWidget* parent)> openWizard;
    std::function<QDialog*(QWidget* parent)> openSearch;
    // Opens the language-model sheet about `target`; it, or the text saying
    // why there is none, is already open when it returns.
    std::function<QDialog*(QWidget* parent, const AIAskTarget& target)> openAskAI;
    // The page "最新版を確認" opens for a stop without a page of its own.
    std::string productPage;
    // The former-name notice: the running program (empty: this process's)
    // and where the old copy would be (nothing: the installed location).
    std::filesystem::path runningProgram;
    std::optional<std::filesystem::path> legacyCopy;
    std::shared_ptr<FileRevealer> revealer;
    QString subtitle;
    // The runs' engine, sleep prevention and memory figures; required.
    operations::RunServices runs;
};

class ContentView final : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(ContentEnvironment environment, QWidget* parent = nullptr);
    ~ContentView() override;

    [[nodiscard]] ContentViewModel* model() const { return m_model.get(); }
    [[nodiscard]] CompressionGateModel* gateModel() const;
    [[nodiscard]] QListWidget* itemList() const { return m_items; }
    [[nodiscard]] RegistrationFlow* registrationFlow() const { return m_flow; }
    [[nodiscard]] RegistrationPresenter* registration() const { return m_registration; }
    [[nodiscard]] operations::OperationController* operationController() const;
    [[nodiscard]] GuidanceBar* guidanceBar() const { return m_guidanceBar; }
    [[nodiscard]] ContentTable* contentTable() const { return m_contentTable; }
    // The window's toolbar; the main window places it.
    [[nodiscard]] QWidget* toolbar() const;
    [[nodiscard]] WindowAlerts* alerts() const { return m_alerts; }
    [[nodiscard]] BottomActionBar* bottomActionBar() const { return m_bottomBar; }
    [[nodiscard]] QLineEdit* searchField() const { return m_search; }
    [[nodiscard]] QLabel* versionLabel() const { return m_version; }
    [[nodiscard]] QMessageBox* legacyNotice() const { return m_legacyNotice; }
    [[nodiscard]] QDialog* askAISheet() const { return m_askAISheet; }

    // Loads the registered items, stores their number under
    // "registeredItemCountCache" and reschedules the reminder.
    void reloadRegisteredItems();
    // Window actions that keep working while a progress sheet is open: each
    // sheet takes them, so their shortcuts reach it.
    void carryToProgressSheets(QList<QAction*> actions);
    // The window's menu command "圧縮": disabled, with the bar's reason,
    // while the selection holds nothing but what could not be listed.
    void followCompressCommand(QAction* action);
    [[nodiscard]] ProgressSheetPresenter* progressSheets() const { return m_progressSheets; }

    // "一覧を更新": the status cache, the resolved locations and the loaded
    // folder rows are dropped, then every folder is loaded again.
    void refreshAll();

signals:
    // After each received command has been handled in this window.
    void commandHandled(tolvane::app::Command command);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void showLegacyNoticeIfNeeded();
    void handle(app::Command command);
    // A sheet flag of the model changed: present or forget its sheet.
    void followFlag(int flag);
    void followRegistrationSheet();
    void updateBottomBar();
    void compressAllRegistered();
    // The language-model question: its sheet, or where the system has
    // none, a sheet that says when it is available.
    void followAskAITarget();

    ContentEnvironment m_environment;
    std::unique_ptr<ContentViewModel> m_model;
    GuidanceBar* m_guidanceBar = nullptr;
    ContentTable* m_contentTable = nullptr;
    QLabel* m_version = nullptr;
    QLineEdit* m_search = nullptr;
    QListWidget* m_items = nullptr;
    BottomActionBar* m_bottomBar = nullptr;
    RegistrationFlow* m_flow = nullptr;
    RegistrationPresenter* m_registration = nullptr;
    WindowAlerts* m_alerts = nullptr;
    ProgressSheetPresenter* m_progressSheets = nullptr;
    QPointer<QMessageBox> m_legacyNotice;
    std::map<int, QPointer<QDialog>> m_flagSheets;
    QPointer<QDialog> m_askAISheet;
    QList<QAction*> m_sheetActions;
    QPointer<QAction> m_compressCommand;
    bool m_hasAppeared = false;
};

}  // namespace tolvane::views
