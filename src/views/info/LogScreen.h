#pragma once
// The history-log window's root view: the history entries, newest first.
// Filters, search, copy and delete come with the information windows.

#include "views/info/LogRow.h"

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
