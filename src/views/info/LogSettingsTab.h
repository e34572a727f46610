#pragma once
// The "ログ" tab: how long and how many history entries are kept. Each
// value is a label with − and + buttons rather than a spin box, which would
// clamp a value stored outside the range as soon as it is shown.

#include "views/info/RetentionSetting.h"

#include <QWidget>

#include <array>

class QGroupBox;
class QLabel;
class QToolButton;

namespace tolvane::views {

class LogSettingsTab final : public QWidget {
    Q_OBJECT
public:
    explicit LogSettingsTab(QWidget* parent = nullptr);

private:
    struct Stepper {
        const RetentionSetting* setting = nullptr;
        std::int64_t value = 0;
        QLabel* valueLabel = nullptr;
        QToolButton* minus = nullptr;
        QToolButton* plus = nullptr;
    };

    void addStepper(Stepper& stepper, const RetentionSetting& setting, QGroupBox* section);
    void step(Stepper& stepper, StepDirection direction);
    void load(Stepper& stepper);
    static void display(Stepper& stepper);

    std::array<Stepper, 2> m_steppers;
};

}  // namespace tolvane::views
