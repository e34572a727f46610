/*
 * Keeps an in-memory copy of the stored settings and announces differences field group by field
 * group. Loading runs from QSettings through small tolerant converters into a plain value struct,
 * which then replaces the held copy in one place that also emits the signals. A setter takes the
 * same route with a copy changed in one field, and afterwards hands the new value to the shared
 * notifier. The notifier's change signal leads back to a full reload, so a write made elsewhere
 * passes through the same comparison.
 */
#include "views/main/ContentViewSettings.h"

#include "views/shared/SettingsNotifier.h"

#include <QSettings>

#include <array>
#include <string>
#include <utility>

namespace tolvane::views {

namespace {

// One table serves both directions of the conversion. A new enumerator needs a row here and a
// larger array size; without its row, rawValue() would give "none" and the stored text would not
// lead back to it.
constexpr std::array<std::pair<CompressionGateDebugOverride, std::string_view>, 4> gateOverrideNames{{
    {CompressionGateDebugOverride::none, "none"},
    {CompressionGateDebugOverride::stopped, "stopped"},
    {CompressionGateDebugOverride::selfCheckFailed, "selfCheckFailed"},
    {CompressionGateDebugOverride::selfCheckRequired, "selfCheckRequired"},
}};

// The stored text, or nothing when the value is missing or not a text.
std::optional<std::string> storedText(const QSettings& settings, const char* key) {
    // The type is tested before converting because toString() would also turn numbers and booleans
    // into text. QSettings may also return a list, for instance for an unquoted INI value with
    // commas, and that counts as no text.
    const QVariant value = settings.value(QLatin1StringView(key));
    if (!value.isValid() || value.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    return value.toString().toStdString();
}

// Accepts real integers as well as text, since a number written to an INI file comes back as a
// string after a restart. Text must be a whole decimal number apart from surrounding blanks: " 90
// " gives 90, while "90 days" gives the fallback. No range is applied to the result.
std::int64_t storedInteger(const QSettings& settings, const char* key, std::int64_t fallback) {
    const QVariant value = settings.value(QLatin1StringView(key));
    if (!value.isValid()) {
        return fallback;
    }
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return value.toLongLong();
    case QMetaType::QString: {
        bool ok = false;
        const qlonglong parsed = value.toString().trimmed().toLongLong(&ok);
        // The success flag decides, because a failed toLongLong() returns 0, which is also a valid
        // setting.
        return ok ? parsed : fallback;
    }
    default: return fallback;
    }
}

// Recognises a native boolean, the exact lower-case texts "true" and "false", and 1 or 0 as text
// or integer. Anything else, such as "TRUE" or 2, keeps the fallback instead of being forced to
// true or false.
bool storedBool(const QSettings& settings, const char* key, bool fallback) {
    const QVariant value = settings.value(QLatin1StringView(key));
    if (!value.isValid()) {
        return fallback;
    }
    if (value.typeId() == QMetaType::Bool) {
        return value.toBool();
    }
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString().trimmed();
        if (text == QLatin1StringView("true") || text == QLatin1StringView("1")) {
            return true;
        }
        if (text == QLatin1StringView("false") || text == QLatin1StringView("0")) {
            return false;
        }
        return fallback;
    }
    if (value.typeId() == QMetaType::Int || value.typeId() == QMetaType::LongLong) {
        const qlonglong number = value.toLongLong();
        // The condition groups as (number == 0 || number == 1), so 1 gives true, 0 gives false and
        // 2 gives the fallback.
        return number == 0 || number == 1 ? number == 1 : fallback;
    }
    return fallback;
}

// The parser must return an optional of Enum. A missing entry and a text the parser rejects
// therefore end in the same fallback.
template <typename Enum, typename Parse>
Enum storedCase(const QSettings& settings, const char* key, Enum fallback, Parse parse) {
    const auto text = storedText(settings, key);
    if (!text) {
        return fallback;
    }
    return parse(*text).value_or(fallback);
}

// The length is passed explicitly because a string_view need not end in a null character.
QString rawText(std::string_view raw) {
    return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
}

}  // namespace

std::string_view rawValue(CompressionGateDebugOverride value) {
    for (const auto& [item, name] : gateOverrideNames) {
        if (item == value) {
            return name;
        }
    }
    return "none";
}

// The comparison is exact and case-sensitive: "stopped" finds its case, while "Stopped" gives
// nothing and storedCase() then uses its fallback.
std::optional<CompressionGateDebugOverride> compressionGateDebugOverrideFromRaw(std::string_view text) {
    for (const auto& [item, name] : gateOverrideNames) {
        if (name == text) {
            return item;
        }
    }
    return std::nullopt;
}

// Each field of the freshly built struct is passed as its own fallback, so the member initialisers
// in the header are the single source of the defaults. With no stored retention, for example,
// logRetentionDays stays 90.
ContentViewSettingsValues ContentViewSettingsValues::read(const QSettings& settings) {
    namespace keys = settingsKeys;
    ContentViewSettingsValues values;
    values.ratioMode = storedCase(settings, keys::ratioMode, values.ratioMode, [](const std::string& text) {
        return ratioDisplayModeFromRaw(QString::fromStdString(text));
    });
    values.minStars = storedInteger(settings, keys::minStars, values.minStars);
    values.statusFilter = storedCase(settings, keys::statusFilter, values.statusFilter, [](const std::string& text) {
        return scanning::compressionStatusFilterFromRaw(text);
    });
    values.sizeFilter = storedCase(settings, keys::sizeFilter, values.sizeFilter,
                                   [](const std::string& text) { return scanning::sizeRangeFilterFromRaw(text); });
    values.kindFilter = storedCase(settings, keys::kindFilter, values.kindFilter,
                                   [](const std::string& text) { return scanning::kindFilterFromRaw(text); });
    values.logRetentionDays = storedInteger(settings, keys::logRetentionDays, values.logRetentionDays);
    values.logRetentionMaxCount = storedInteger(settings, keys::logRetentionMaxCount, values.logRetentionMaxCount);
    values.weeklyReminderEnabled = storedBool(settings, keys::weeklyReminderEnabled, values.weeklyReminderEnabled);
    values.gateDebugOverride =
        storedCase(settings, keys::gateDebugOverride, values.gateDebugOverride,
                   [](const std::string& text) { return compressionGateDebugOverrideFromRaw(text); });
    values.guidanceDebugOverride =
        storedCase(settings, keys::guidanceDebugOverride, values.guidanceDebugOverride,
                   [](const std::string& text) { return guidanceDebugOverrideFromRaw(text); });
    values.guidanceForceUpdateNote =
        storedBool(settings, keys::guidanceForceUpdateNote, values.guidanceForceUpdateNote);
    values.hasShownFirstLaunchAbout =
        storedBool(settings, keys::hasShownFirstLaunchAbout, values.hasShownFirstLaunchAbout);
    return values;
}

ContentViewSettings::ContentViewSettings(QObject* parent) : QObject(parent) {
    // Assigned directly rather than through apply(), so the initial load emits no signals.
    m_values = ContentViewSettingsValues::read(QSettings());
    // Passing this as the context ends the connection when the object is destroyed. The lambda
    // ignores which key changed and reloads everything; apply() then sorts out what differs.
    connect(&SettingsNotifier::instance(), &SettingsNotifier::changed, this, [this] { reload(); });
}

ContentViewSettings::~ContentViewSettings() = default;

// A fresh QSettings is opened for each reload, which refers to the application's own settings
// through the default constructor.
void ContentViewSettings::reload() {
    apply(ContentViewSettingsValues::read(QSettings()));
}

void ContentViewSettings::store(const char* key, const QVariant& value) {
    SettingsNotifier::instance().setValue(QLatin1StringView(key), value);
}

// The pattern shared by all setters: return early on an equal value, change one field in a copy,
// apply it, then store it. Because the held copy is updated before the write, a reload set off by
// that write finds equal values and does not signal the change twice. Slots run before the write,
// so they should read the getters rather than QSettings.
void ContentViewSettings::setRatioMode(RatioDisplayMode value) {
    if (value == m_values.ratioMode) {
        return;
    }
    auto next = m_values;
    next.ratioMode = value;
    apply(next);
    store(settingsKeys::ratioMode, views::rawValue(value));
}

void ContentViewSettings::setMinStars(std::int64_t value) {
    if (value == m_values.minStars) {
        return;
    }
    auto next = m_values;
    next.minStars = value;
    apply(next);
    // The cast picks QVariant's 64-bit constructor; where std::int64_t is long, the conversion
    // would otherwise be ambiguous.
    store(settingsKeys::minStars, static_cast<qlonglong>(value));
}

void ContentViewSettings::setStatusFilter(scanning::CompressionStatusFilter value) {
    if (value == m_values.statusFilter) {
        return;
    }
    auto next = m_values;
    next.statusFilter = value;
    apply(next);
    store(settingsKeys::statusFilter, rawText(scanning::rawValue(value)));
}

void ContentViewSettings::setSizeFilter(scanning::SizeRangeFilter value) {
    if (value == m_values.sizeFilter) {
        return;
    }
    auto next = m_values;
    next.sizeFilter = value;
    apply(next);
    store(settingsKeys::sizeFilter, rawText(scanning::rawValue(value)));
}

void ContentViewSettings::setKindFilter(scanning::KindFilter value) {
    if (value == m_values.kindFilter) {
        return;
    }
    auto next = m_values;
    next.kindFilter = value;
    apply(next);
    store(settingsKeys::kindFilter, rawText(scanning::rawValue(value)));
}

void ContentViewSettings::setLogRetentionDays(std::int64_t value) {
    if (value == m_values.logRetentionDays) {
        return;
    }
    auto next = m_values;
    next.logRetentionDays = value;
    apply(next);
    store(settingsKeys::logRetentionDays, static_cast<qlonglong>(value));
}

void ContentViewSettings::setLogRetentionMaxCount(std::int64_t value) {
    if (value == m_values.logRetentionMaxCount) {
        return;
    }
    auto next = m_values;
    next.logRetentionMaxCount = value;
    apply(next);
    store(settingsKeys::logRetentionMaxCount, static_cast<qlonglong>(value));
}

void ContentViewSettings::setWeeklyReminderEnabled(bool value) {
    if (value == m_values.weeklyReminderEnabled) {
        return;
    }
    auto next = m_values;
    next.weeklyReminderEnabled = value;
    apply(next);
    store(settingsKeys::weeklyReminderEnabled, value);
}

void ContentViewSettings::setHasShownFirstLaunchAbout(bool value) {
    if (value == m_values.hasShownFirstLaunchAbout) {
        return;
    }
    auto next = m_values;
    next.hasShownFirstLaunchAbout = value;
    apply(next);
    store(settingsKeys::hasShownFirstLaunchAbout, value);
}

// Replaces the whole copy before emitting anything, so a slot that reads several getters sees one
// consistent set. The comparisons use the saved old values and the argument, not m_values, which a
// slot may change meanwhile by calling a setter. The argument must therefore not refer to m_values
// itself.
void ContentViewSettings::apply(const ContentViewSettingsValues& next) {
    const ContentViewSettingsValues old = std::exchange(m_values, next);
    if (old.ratioMode != next.ratioMode) {
        emit ratioModeChanged();
    }
    if (old.minStars != next.minStars) {
        emit minStarsChanged();
    }
    if (old.statusFilter != next.statusFilter) {
        emit statusFilterChanged();
    }
    if (old.sizeFilter != next.sizeFilter) {
        emit sizeFilterChanged();
    }
    if (old.kindFilter != next.kindFilter) {
        emit kindFilterChanged();
    }
    // Both limits share one signal: a reload that changes days from 90 to 30 and the count from
    // 10000 to 500 emits it once.
    if (old.logRetentionDays != next.logRetentionDays || old.logRetentionMaxCount != next.logRetentionMaxCount) {
        emit logRetentionChanged();
    }
    if (old.weeklyReminderEnabled != next.weeklyReminderEnabled) {
        emit weeklyReminderEnabledChanged();
    }
    // These three fields have no setter in this class, so a change to them arrives through
    // reload().
    if (old.gateDebugOverride != next.gateDebugOverride || old.guidanceDebugOverride != next.guidanceDebugOverride ||
        old.guidanceForceUpdateNote != next.guidanceForceUpdateNote) {
        emit debugSettingsChanged();
    }
    if (old.hasShownFirstLaunchAbout != next.hasShownFirstLaunchAbout) {
        emit hasShownFirstLaunchAboutChanged();
    }
}

}  // namespace tolvane::views
