#pragma once
// The history-log window's root view: toolbar (operation and result
// filters, copy, path search), the history table or a placeholder, and the
// footer with counts, the total saved and "全削除".
//
// The rules live in LogScreenModel; this view shows them and forwards input.
// The history is read off the GUI thread (HistoryLoader); reload() asks for a
// fresh reading, e.g. whenever the store's history changes.

#include "views/info/HistoryLoader.h"
#include "views/info/LogRow.h"
#include "views/info/LogScreenModel.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAction;
class QActionGroup;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTableView;
class QToolButton;

namespace tolvane::views {

class LogTableModel;

struct LogScreenEnvironment {
    // Reads every history entry; any thread; throws on failure.
    HistoryLoader::Reader readHistory;
    // Deletes every history entry; GUI thread; throws when nothing could be
    // deleted, with nothing left pending.
    std::function<void()> deleteAll;
    // Puts text on the clipboard; the system clipboard when not set.
    std::function<void(const QString&)> copyToClipboard;
};

class LogScreen final : public QWidget {
    Q_OBJECT
public:
    explicit LogScreen(LogScreenEnvironment environment, QWidget* parent = nullptr);
    ~LogScreen() override;

    // Starts a reading of the history (coalesced with one already running).
    void reload();
    // Shows these entries at once, as if read from the store.
    void setEntries(std::vector<LogRow> rows);

    // Copies the chosen rows as tab-separated text (see LogScreenModel).
    void copyTSV(const std::optional<LogIdSet>& ids = std::nullopt);
    // Asks before deleting every entry (window-modal).
    void confirmDeleteAll();
    void deleteAll();
    // The row menu for a click at `position` in the table's viewport, or null
    // when the click is not on a row. The caller owns the menu.
    [[nodiscard]] QMenu* contextMenuAt(const QPoint& position);

    [[nodiscard]] bool isReading() const { return m_loader->isReading(); }
    [[nodiscard]] const LogScreenModel& model() const { return m_model; }
    [[nodiscard]] QTableView* table() const { return m_table; }
    [[nodiscard]] QToolButton* operationButton() const { return m_operationButton; }
    [[nodiscard]] QToolButton* resultButton() const { return m_resultButton; }
    [[nodiscard]] QToolButton* copyButton() const { return m_copyButton; }
    [[nodiscard]] QLineEdit* searchField() const { return m_search; }
    [[nodiscard]] QPushButton* deleteButton() const { return m_deleteButton; }
    [[nodiscard]] QLabel* countsLabel() const { return m_counts; }
    [[nodiscard]] QLabel* totalLabel() const { return m_total; }
    [[nodiscard]] QStackedWidget* stack() const { return m_stack; }
    // The open confirmation or failure alert, else null.
    [[nodiscard]] QMessageBox* confirmation() const { return m_confirmation; }
    [[nodiscard]] QMessageBox* failureAlert() const { return m_failureAlert; }

private:
    QWidget* makeToolbar();
    QWidget* makeFooter();
    QToolButton* makeFilterButton(QActionGroup*& group);
    void applySnapshot(const HistorySnapshot& snapshot);
    void afterModelChange();
    void refreshChrome();
    void restoreSelection();
    void clampSection(int logicalIndex, int newSize);

    LogScreenEnvironment m_environment;
    LogScreenModel m_model;
    LogTableModel* m_tableModel = nullptr;
    HistoryLoader* m_loader = nullptr;
    bool m_restoringSelection = false;
    // Until the first reading has ended the window shows an empty table, not
    // "no history yet".
    bool m_hasReading = false;

    QToolButton* m_operationButton = nullptr;
    QToolButton* m_resultButton = nullptr;
    QActionGroup* m_operationGroup = nullptr;
    QActionGroup* m_resultGroup = nullptr;
    QToolButton* m_copyButton = nullptr;
    QAction* m_copyAction = nullptr;
    QLineEdit* m_search = nullptr;
    QStackedWidget* m_stack = nullptr;
    QTableView* m_table = nullptr;
    QLabel* m_counts = nullptr;
    QLabel* m_dot = nullptr;
    QLabel* m_total = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QPointer<QMessageBox> m_confirmation;
    QPointer<QMessageBox> m_failureAlert;
};

}  // namespace tolvane::views
