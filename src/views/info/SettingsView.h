#pragma once
// The settings window's root view: its five tabs. The controls of each tab
// come with the information and settings windows.

#include <QTabWidget>

namespace tolvane::views {

class SettingsView final : public QTabWidget {
    Q_OBJECT
public:
    explicit SettingsView(QWidget* parent = nullptr);
};

}  // namespace tolvane::views
