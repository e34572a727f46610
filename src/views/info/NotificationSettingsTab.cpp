/*
 * Builds the notification tab and ties its widgets to a NotificationSettingsModel that does the
 * work. A click on the checkbox goes to the model, which stores the setting; changes of the stored
 * setting come back through SettingsNotifier and reload the checkbox. The permission rows follow
 * the model's authStatusChanged signal, and showing the tab triggers a new query.
 */
#include "views/info/NotificationSettingsTab.h"

#include "views/info/NotificationSettingsModel.h"
#include "views/info/NotificationSettingsOpener.h"
#include "views/info/SettingsForm.h"
#include "views/info/SettingsReading.h"
#include "views/shared/DesktopActions.h"
#include "views/shared/SettingsNotifier.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tolvane::views {

namespace {

// A step supplied by the environment wins over the scheduler. With neither, the empty function
// makes the model refresh the permission state without rescheduling.
NotificationSettingsModel::RescheduleStep rescheduleStep(const SettingsEnvironment& environment) {
    if (environment.reschedule) {
        return environment.reschedule;
    }
    if (environment.scheduler != nullptr) {
        return NotificationSettingsModel::schedulerStep(*environment.scheduler);
    }
    return {};
}

}  // namespace

NotificationSettingsTab::NotificationSettingsTab(const SettingsEnvironment& environment, QWidget* parent)
    : QWidget(parent),
      m_model(new NotificationSettingsModel(environment.notificationCenter, rescheduleStep(environment), this)),
      m_launcher(environment.launcher) {
    // m_launcher is the pointer in use either way; m_ownLauncher is filled only when the
    // environment brings none. A launcher from the environment is not owned and has to outlive the
    // tab.
    if (m_launcher == nullptr) {
        m_ownLauncher = std::make_unique<SystemProgramLauncher>();
        m_launcher = m_ownLauncher.get();
    }
    auto* form = new QVBoxLayout(this);

    QGroupBox* reminder = settingsform::addSection(form, QStringLiteral("月次リマインダー"));
    auto* toggle = new QVBoxLayout;
    toggle->setSpacing(2);
    m_enabled = new QCheckBox(QStringLiteral("1 ヶ月アプリを起動しなかったら通知"), reminder);
    m_enabled->setObjectName(QStringLiteral("weeklyReminderEnabled"));
    toggle->addWidget(m_enabled);
    toggle->addWidget(settingsform::captionLabel(
        QStringLiteral(
            "登録項目が 1 件以上あるときのみ通知します。Xcode の再ビルド等で再圧縮が必要になったファイルを、月 "
            "1 回見直す目安として使えます。"),
        StatusTint::secondary, reminder));
    settingsform::sectionLayout(reminder)->addLayout(toggle);

    QGroupBox* permission = settingsform::addSection(form, QStringLiteral("システム権限"));
    QVBoxLayout* permissionRows = settingsform::sectionLayout(permission);
    m_status = settingsform::addValueRow(permissionRows, QStringLiteral("通知の許可"), {},
                                         QStringLiteral("authorizationStatus"));
    m_deniedExplanation =
        settingsform::captionLabel(NotificationSettingsModel::deniedExplanation(), StatusTint::secondary, permission);
    m_deniedExplanation->setObjectName(QStringLiteral("deniedExplanation"));
    permissionRows->addWidget(m_deniedExplanation);
    m_openSettings = new QPushButton(QStringLiteral("システム設定を開く"), permission);
    m_openSettings->setObjectName(QStringLiteral("openNotificationSettings"));
    auto* buttonRow = new QHBoxLayout;
    buttonRow->addWidget(m_openSettings);
    // The stretch takes the spare width, so the button keeps its natural size at the leading edge.
    buttonRow->addStretch(1);
    permissionRows->addLayout(buttonRow);
    form->addStretch(1);

    loadToggle();
    // Called by hand once, because the model signals only a change: if the first query answers
    // "not determined", no signal would come to fill the label or hide the help.
    showAuthorization();
    connect(m_enabled, &QCheckBox::toggled, m_model, &NotificationSettingsModel::setEnabled);
    connect(m_model, &NotificationSettingsModel::authStatusChanged, this, &NotificationSettingsTab::showAuthorization);
    connect(m_openSettings, &QPushButton::clicked, this, [this] {
        // False covers both no program found and a failed start; the user gets the same message
        // for either.
        if (!openNotificationSettings(*m_launcher)) {
            reportUnavailableAction(NotificationSettingsModel::settingsProgramMissing(), window());
        }
    });
    // Keeps the checkbox in step when the setting is changed elsewhere, such as in another window.
    // Other keys are ignored.
    connect(&SettingsNotifier::instance(), &SettingsNotifier::changed, this, [this](const QString& key) {
        if (key == QLatin1String(reminderEnabledKey)) {
            loadToggle();
        }
    });
}

NotificationSettingsTab::~NotificationSettingsTab() = default;

void NotificationSettingsTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The permission may have been changed outside the application while the tab was hidden. A new
    // state reaches the label through authStatusChanged.
    m_model->refreshAuthorizationStatus();
}

void NotificationSettingsTab::loadToggle() {
    // Without the blocker, setChecked() would emit toggled, and merely loading the value would
    // store it again and queue a reschedule.
    const QSignalBlocker blocker(m_enabled);
    m_enabled->setChecked(NotificationSettingsModel::isEnabled());
}

void NotificationSettingsTab::showAuthorization() {
    m_status->setText(NotificationSettingsModel::authorizationText(m_model->authStatus()));
    // The explanation and the button appear together, and only for a refused permission.
    const bool denied = m_model->showsDeniedHelp();
    m_deniedExplanation->setVisible(denied);
    m_openSettings->setVisible(denied);
}

}  // namespace tolvane::views
