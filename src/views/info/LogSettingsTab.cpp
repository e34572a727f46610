/*
 * Builds two rows, one per retention setting, each showing a value between a minus and a plus
 * button. A click runs through step(), which updates the row and writes the value via
 * SettingsNotifier; a change signal for a row's key makes load() read the stored value again. Both
 * routes end in display(), which sets the label and the button states together.
 */
#include "views/info/LogSettingsTab.h"

#include "views/info/SettingsForm.h"
#include "views/shared/SettingsNotifier.h"

#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvane::views {

LogSettingsTab::LogSettingsTab(QWidget* parent) : QWidget(parent) {
    auto* form = new QVBoxLayout(this);
    QGroupBox* retention = settingsform::addSection(form, QStringLiteral("履歴の保持"));
    addStepper(m_steppers[0], RetentionSetting::days(), retention);
    addStepper(m_steppers[1], RetentionSetting::maxCount(), retention);

    QGroupBox* note = settingsform::addSection(form, {});
    settingsform::sectionLayout(note)->addWidget(settingsform::captionLabel(
        QStringLiteral("いずれかが先に達すると古いログから自動的に削除されます。"), StatusTint::secondary, note));
    form->addStretch(1);

    // Keys that belong to neither row are ignored. Passing `this` as context ends the connection
    // when the tab is destroyed.
    connect(&SettingsNotifier::instance(), &SettingsNotifier::changed, this, [this](const QString& key) {
        for (Stepper& stepper : m_steppers) {
            if (key == stepper.setting->key) {
                load(stepper);
            }
        }
    });
}

void LogSettingsTab::addStepper(Stepper& stepper, const RetentionSetting& setting, QGroupBox* section) {
    // Only the address is kept, so the setting must outlive the tab.
    stepper.setting = &setting;
    auto* row = new QHBoxLayout;
    auto* title = new QLabel(setting.label, section);
    row->addWidget(title);
    row->addStretch(1);
    stepper.valueLabel = new QLabel(section);
    stepper.valueLabel->setTextFormat(Qt::PlainText);
    stepper.valueLabel->setObjectName(setting.key + QStringLiteral(".value"));
    // Monospaced digits keep the buttons from shifting as the number changes.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The fixed font comes with its own size; taking the label's keeps the number level with the
    // title.
    digits.setPointSizeF(stepper.valueLabel->font().pointSizeF());
    stepper.valueLabel->setFont(digits);
    stepper.valueLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(stepper.valueLabel);
    stepper.minus = new QToolButton(section);
    stepper.minus->setText(QStringLiteral("−"));
    stepper.minus->setObjectName(setting.key + QStringLiteral(".minus"));
    stepper.plus = new QToolButton(section);
    stepper.plus->setText(QStringLiteral("+"));
    stepper.plus->setObjectName(setting.key + QStringLiteral(".plus"));
    row->addSpacing(8);
    row->addWidget(stepper.minus);
    row->addWidget(stepper.plus);
    settingsform::sectionLayout(section)->addLayout(row);

    // Must come after the label and both buttons exist, since display() uses all three without a
    // check.
    load(stepper);
    // The handlers capture the stepper by reference, which holds because it is an element of the
    // member array and never moves.
    connect(stepper.minus, &QToolButton::clicked, this, [this, &stepper] { step(stepper, StepDirection::down); });
    connect(stepper.plus, &QToolButton::clicked, this, [this, &stepper] { step(stepper, StepDirection::up); });
}

void LogSettingsTab::step(Stepper& stepper, StepDirection direction) {
    if (!stepper.setting->canStep(stepper.value, direction)) {
        return;
    }
    stepper.value = stepper.setting->stepped(stepper.value, direction);
    display(stepper);
    // qlonglong gives the stored value one fixed type, where std::int64_t is long on some
    // platforms and long long on others.
    SettingsNotifier::instance().setValue(stepper.setting->key, static_cast<qlonglong>(stepper.value));
}

void LogSettingsTab::load(Stepper& stepper) {
    // A default QSettings uses the application's organization and name, so those must be set
    // before the tab is built. Loading only reads: a value outside the range stays stored as it is
    // until a step is taken.
    stepper.value = stepper.setting->storedValue(QSettings());
    display(stepper);
}

void LogSettingsTab::display(Stepper& stepper) {
    stepper.valueLabel->setText(stepper.setting->valueText(stepper.value));
    // Both buttons are re-evaluated each time, so the one disabled at a limit comes back as soon
    // as the value steps away from it.
    stepper.minus->setEnabled(stepper.setting->canStep(stepper.value, StepDirection::down));
    stepper.plus->setEnabled(stepper.setting->canStep(stepper.value, StepDirection::up));
}

}  // namespace tolvane::views
