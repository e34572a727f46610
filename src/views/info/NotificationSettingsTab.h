#pragma once
// The "通知" tab: the monthly reminder and the notification permission.
// The permission is asked for each time the tab comes on screen.

#include "views/info/SettingsEnvironment.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;

namespace tolvane::views {

class NotificationSettingsModel;

class NotificationSettingsTab final : public QWidget {
    Q_OBJECT
public:
    explicit NotificationSettingsTab(const SettingsEnvironment& environment, QWidget* parent = nullptr);
    ~NotificationSettingsTab() override;

    [[nodiscard]] NotificationSettingsModel& model() const { return *m_model; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void loadToggle();
    void showAuthorization();

    NotificationSettingsModel* m_model = nullptr;
    std::unique_ptr<ProgramLauncher> m_ownLauncher;
    ProgramLauncher* m_launcher = nullptr;
    QCheckBox* m_enabled = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_deniedExplanation = nullptr;
    QPushButton* m_openSettings = nullptr;
};

}  // namespace tolvane::views
