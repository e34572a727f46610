#pragma once
// The condition search sheet: the form, the search run in the background
// with its progress, the result table, and the registration of the picked
// files. Window-modal over its parent; open it with open() (see
// openSearchSheet()). Closing it asks the search to stop and never waits.

#include "views/shared/AIAskTarget.h"
#include "views/tools/SearchForm.h"
#include "views/tools/SearchRun.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QFileSystemWatcher;
class QLabel;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTableView;

namespace tolvane::models {
class ModelContext;
}

namespace tolvane::views {

class FileRevealer;
class LanguageModelProvider;
class SearchFormView;
class SearchResultsModel;

class SearchSheet final : public QDialog {
    Q_OBJECT

public:
    // What the sheet uses besides its parent; the defaults are the system's.
    struct Environment {
        std::filesystem::path home;  // empty: the user's home folder
        SearchForm::Now now;
        SearchRun::SearcherFactory makeSearcher;
        std::shared_ptr<FileRevealer> revealer;
        std::shared_ptr<LanguageModelProvider> languageModel;
        // Picks the folder to search (tests answer at once); empty: a
        // window-modal folder dialog.
        std::function<void(QWidget* parent, std::function<void(std::filesystem::path)> chosen)> chooseFolder;
    };

    SearchSheet(QWidget* parent, models::ModelContext& context, Environment environment = {});
    ~SearchSheet() override;

    // The compression checker that the searches hand to FileSystemSearcher.
    [[nodiscard]] static bool isAlreadyCompressed(const std::filesystem::path& url);

    [[nodiscard]] SearchForm& form() { return m_form; }
    [[nodiscard]] SearchRun& run() { return m_run; }
    [[nodiscard]] SearchFormView* formView() const { return m_formView; }
    [[nodiscard]] bool canSearch() const;

    void chooseRootFolder();
    void startSearch();
    void cancelSearch();
    void registerSelection();
    // The row menu for these files; nothing for none. Owned by the caller.
    [[nodiscard]] QMenu* rowContextMenu(const std::vector<std::filesystem::path>& files);
    void revealInFinder(const std::vector<std::filesystem::path>& files);
    void askAI(const std::filesystem::path& url);

    // The selected files, in the table's order.
    [[nodiscard]] std::vector<std::filesystem::path> selection() const;
    [[nodiscard]] const std::optional<QString>& registrationSummary() const { return m_registrationSummary; }
    [[nodiscard]] const std::optional<AIAskTarget>& askAITarget() const { return m_askAITarget; }

    // Widgets the tests drive.
    QPushButton* searchButton() const { return m_search; }
    QPushButton* closeButton() const { return m_close; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* registerButton() const { return m_register; }
    QTableView* table() const { return m_table; }
    QStackedWidget* resultArea() const { return m_area; }
    QLabel* progressLabel() const { return m_progressText; }
    QLabel* errorLabel() const { return m_errorText; }
    QLabel* footerLabel() const { return m_footer; }
    QMessageBox* summaryAlert() const { return m_alert; }
    QDialog* askAISheet() const { return m_askAISheet; }

protected:
    void done(int result) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    QWidget* buildProgressPage();
    QWidget* buildErrorPage();
    QWidget* buildTablePage();
    QWidget* buildEmptyPage();
    void refresh();
    void refreshFooter();
    // Enables "検索" while something exists at the chosen path, and follows
    // that path so a folder removed or unmounted meanwhile disables it.
    void updateSearchButton();
    void showPage(QWidget* page);
    void showRowMenu(const QPoint& position);

    models::ModelContext& m_context;
    Environment m_environment;
    SearchForm m_form;
    SearchRun m_run;
    SearchResultsModel* m_model = nullptr;
    std::optional<QString> m_registrationSummary;
    std::optional<AIAskTarget> m_askAITarget;

    QFileSystemWatcher* m_rootWatcher = nullptr;
    std::filesystem::path m_watchedRoot;
    SearchFormView* m_formView = nullptr;
    QPushButton* m_search = nullptr;
    QPushButton* m_close = nullptr;
    QStackedWidget* m_area = nullptr;
    QWidget* m_progressPage = nullptr;
    QWidget* m_errorPage = nullptr;
    QWidget* m_tablePage = nullptr;
    QWidget* m_emptyPage = nullptr;
    QLabel* m_progressText = nullptr;
    QPushButton* m_cancel = nullptr;
    QLabel* m_errorText = nullptr;
    QTableView* m_table = nullptr;
    QLabel* m_footer = nullptr;
    QPushButton* m_register = nullptr;
    QPointer<QMessageBox> m_alert;
    QPointer<QDialog> m_askAISheet;
};

// Opens a new search sheet over `parent` (window-modal, deleted when
// closed) and returns it.
SearchSheet* openSearchSheet(QWidget* parent, models::ModelContext& context);

}  // namespace tolvane::views
