#pragma once
// The history-log window's root view: the history entries, newest first.
// Filters, search, copy and delete come with the information windows.

#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

#include <chrono>
#include <optional>

class QLabel;
class QStackedWidget;
class QTreeWidget;

namespace tolvane::views {

// One history entry as the view shows it.
struct LogRow {
    std::chrono::system_clock::time_point executedAt;
    std::string operation;
    std::string targetPath;  // bytes of the path, shown decoded
    std::int64_t sizeBefore = 0;
    std::int64_t sizeAfter = 0;
    std::string algorithm;
    std::int64_t durationMs = 0;
    bool success = false;
    std::optional<std::string> errorMessage;
};

class LogScreen final : public QWidget {
    Q_OBJECT
public:
    explicit LogScreen(QWidget* parent = nullptr);

    // Replaces the shown entries; they are shown newest first.
    void setEntries(std::vector<LogRow> rows);

    [[nodiscard]] QTreeWidget* table() const { return m_table; }

private:
    QStackedWidget* m_stack = nullptr;
    QTreeWidget* m_table = nullptr;
};

}  // namespace tolvane::views
