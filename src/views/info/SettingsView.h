#pragma once
// The settings window's root view: five tabs, each a grouped form whose
// controls read and write their own settings at once (no apply step). The
// frame is fixed at 560 × 420 whatever tab is shown.
//
// A tab's form is built the first time the tab is shown: the forms hold
// nothing but their settings, so building late loses nothing, and opening
// the window lays out one form instead of five.

#include "views/info/SettingsEnvironment.h"

#include <QTabWidget>

#include <array>
#include <functional>

namespace tolvane::views {

class SettingsView final : public QTabWidget {
    Q_OBJECT
public:
    static constexpr int frameWidth = 560;
    static constexpr int frameHeight = 420;

    explicit SettingsView(const SettingsEnvironment& environment = {}, QWidget* parent = nullptr);

private:
    void buildTab(int index);

    SettingsEnvironment m_environment;
    std::array<bool, 5> m_built{};
};

}  // namespace tolvane::views
