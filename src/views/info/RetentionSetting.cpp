/*
 * Holds the two retention settings as shared constant objects, with the arithmetic of their step
 * buttons. A stored value is read unclamped, and only stepped() pulls it into the range, after
 * asking canStep() whether that direction is open.
 */
#include "views/info/RetentionSetting.h"

#include "views/info/SettingsReading.h"

#include <algorithm>

namespace tolvane::views {

const RetentionSetting& RetentionSetting::days() {
    // Built once, on the first call, so the returned reference stays valid for later callers.
    static const RetentionSetting setting{
        QStringLiteral("logRetentionDays"), QStringLiteral("保持期間"), QStringLiteral(" 日"), 90, 1, 365, 1};
    return setting;
}

const RetentionSetting& RetentionSetting::maxCount() {
    static const RetentionSetting setting{QStringLiteral("logRetentionMaxCount"),
                                          QStringLiteral("最大件数"),
                                          QStringLiteral(" 件"),
                                          10000,
                                          100,
                                          100000,
                                          1000};
    return setting;
}

std::int64_t RetentionSetting::storedValue(const QSettings& settings) const {
    return storedInteger(settings, key, defaultValue);
}

bool RetentionSetting::canStep(std::int64_t value, StepDirection direction) const {
    return direction == StepDirection::up ? value < maximum : value > minimum;
}

std::int64_t RetentionSetting::stepped(std::int64_t value, StepDirection direction) const {
    if (!canStep(value, direction)) {
        return value;
    }
    // The clamp shortens a last step and also brings in a value stored out of range. For the
    // count, 99500 up gives 100500, held to 100000; 200000 down gives 199000, also held to 100000.
    const std::int64_t next = direction == StepDirection::up ? value + step : value - step;
    return std::clamp(next, minimum, maximum);
}

QString RetentionSetting::valueText(std::int64_t value) const {
    return QString::number(static_cast<qlonglong>(value)) + unit;
}

}  // namespace tolvane::views
