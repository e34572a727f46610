#pragma once
// The "ログ書き出し" section that the About sheet's statistics tab places:
// a range picker, the export button and an error line. It keeps its own
// state (range, whether an export runs, the last error) and starts again
// with every new instance.
//
// The reading runs on a worker; its result comes back to a receiver owned by
// the section, so a section closed meanwhile drops it and opens no panel.

#include "views/info/LogExport.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <thread>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace tolvane::views {

struct LogExportEnvironment {
    LogExportSource source;
    // Asks where to save (window-modal over `parent`) and calls `done` with
    // the chosen path, or none when cancelled. Not set: a save dialog.
    std::function<void(QWidget* parent, const QString& proposedName, std::function<void(std::optional<QString>)> done)>
        askSavePath;
};

class LogExportSection final : public QWidget {
    Q_OBJECT
public:
    // This process's log, the system clock and time zone, a save dialog.
    explicit LogExportSection(QWidget* parent = nullptr);
    explicit LogExportSection(LogExportEnvironment environment, QWidget* parent = nullptr);
    // Stops waiting for a running reading; its result is dropped.
    ~LogExportSection() override;

    // The export button's action.
    void exportLog();

    [[nodiscard]] bool isExporting() const { return m_exporting; }
    [[nodiscard]] LogExportRange range() const;
    [[nodiscard]] QComboBox* rangePicker() const { return m_range; }
    [[nodiscard]] QPushButton* exportButton() const { return m_button; }
    [[nodiscard]] QLabel* errorLabel() const { return m_error; }

signals:
    // After every export, written, failed or cancelled.
    void exportEnded();

private:
    void readingEnded(std::optional<std::string> text, QString failure);
    void save(const std::string& text, const std::optional<QString>& path);
    void setExporting(bool exporting);
    void showError(const QString& message);

    LogExportEnvironment m_environment;
    QComboBox* m_range = nullptr;
    QPushButton* m_button = nullptr;
    QProgressBar* m_busy = nullptr;
    QLabel* m_error = nullptr;
    QObject* m_receiver = nullptr;
    bool m_exporting = false;
    std::jthread m_worker;
};

}  // namespace tolvane::views
