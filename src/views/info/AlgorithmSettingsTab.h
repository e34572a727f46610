#pragma once
// The "アルゴリズム" tab: fixed facts about the compression format. Nothing
// here can be chosen.

#include <QWidget>

namespace tolvane::views {

class AlgorithmSettingsTab final : public QWidget {
    Q_OBJECT
public:
    explicit AlgorithmSettingsTab(QWidget* parent = nullptr);
};

}  // namespace tolvane::views
