#pragma once
// The settings window's root view: five tabs, each a grouped form whose
// controls read and write their own settings at once (no apply step). The
// frame is fixed at 560 × 420 whatever tab is shown.

#include "views/info/SettingsEnvironment.h"

#include <QTabWidget>

namespace tolvane::views {

class SettingsView final : public QTabWidget {
    Q_OBJECT
public:
    static constexpr int frameWidth = 560;
    static constexpr int frameHeight = 420;

    explicit SettingsView(const SettingsEnvironment& environment = {}, QWidget* parent = nullptr);
};

}  // namespace tolvane::views
