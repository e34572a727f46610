#pragma once
// One of the two history-retention settings as the settings window steps
// it: the stored number is shown as it is, even outside the offered range,
// and only a press of a step button brings it into the range.

#include <QString>

#include <cstdint>

class QSettings;

namespace tolvane::views {

enum class StepDirection { down, up };

struct RetentionSetting {
    QString key;
    QString label;
    QString unit;  // appended to the number: " 日", " 件"
    std::int64_t defaultValue = 0;
    std::int64_t minimum = 0;
    std::int64_t maximum = 0;
    std::int64_t step = 1;

    // "logRetentionDays": 1-365 days, step 1, default 90.
    [[nodiscard]] static const RetentionSetting& days();
    // "logRetentionMaxCount": 100-100000 entries, step 1000, default 10000.
    [[nodiscard]] static const RetentionSetting& maxCount();

    // The stored whole number, unclamped; the default when nothing or no
    // whole number is stored.
    [[nodiscard]] std::int64_t storedValue(const QSettings& settings) const;
    // False for the button that points past a bound the value has reached
    // (or passed): pressing it changes nothing.
    [[nodiscard]] bool canStep(std::int64_t value, StepDirection direction) const;
    // The value one step on, held to the range. Only meaningful when
    // canStep() holds, which also keeps the arithmetic from overflowing.
    [[nodiscard]] std::int64_t stepped(std::int64_t value, StepDirection direction) const;
    // The number in plain digits without grouping, then the unit: "10000 件".
    [[nodiscard]] QString valueText(std::int64_t value) const;
};

}  // namespace tolvane::views
