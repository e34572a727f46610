#pragma once
// The main window's twelve stored settings, read from the application's
// QSettings and written back through the shared settings notifier, so the
// settings window and the main window see each other's changes.
//
// INI files keep no types: a missing value, a text that names no case of
// an enumeration, or a value that does not read as the expected type reads
// as the default. Every setter compares first and signals only on a change.
// GUI thread only.

#include "scanning/ListFilters.h"
#include "views/main/Guidance.h"
#include "views/shared/RatioDisplayMode.h"

#include <QObject>

#include <cstdint>
#include <optional>
#include <string_view>

class QSettings;

namespace tolvane::views {

// The development setting "debugCompressionGateOverride"; the gate decision
// receives it and does not use it.
enum class CompressionGateDebugOverride { none, stopped, selfCheckFailed, selfCheckRequired };

[[nodiscard]] std::string_view rawValue(CompressionGateDebugOverride value);
[[nodiscard]] std::optional<CompressionGateDebugOverride> compressionGateDebugOverrideFromRaw(std::string_view text);

struct ContentViewSettingsValues {
    RatioDisplayMode ratioMode = RatioDisplayMode::remaining;
    std::int64_t minStars = 0;
    scanning::CompressionStatusFilter statusFilter = scanning::CompressionStatusFilter::all;
    scanning::SizeRangeFilter sizeFilter = scanning::SizeRangeFilter::all;
    scanning::KindFilter kindFilter = scanning::KindFilter::all;
    std::int64_t logRetentionDays = 90;
    std::int64_t logRetentionMaxCount = 10000;
    bool weeklyReminderEnabled = true;
    CompressionGateDebugOverride gateDebugOverride = CompressionGateDebugOverride::none;
    GuidanceDebugOverride guidanceDebugOverride = GuidanceDebugOverride::none;
    bool guidanceForceUpdateNote = false;
    bool hasShownFirstLaunchAbout = false;

    bool operator==(const ContentViewSettingsValues&) const = default;

    [[nodiscard]] static ContentViewSettingsValues read(const QSettings& settings);
};

namespace settingsKeys {
inline constexpr const char* ratioMode = "ratioDisplayMode";
inline constexpr const char* minStars = "minStarsFilter";
inline constexpr const char* statusFilter = "statusFilter";
inline constexpr const char* sizeFilter = "sizeFilter";
inline constexpr const char* kindFilter = "kindFilter";
inline constexpr const char* logRetentionDays = "logRetentionDays";
inline constexpr const char* logRetentionMaxCount = "logRetentionMaxCount";
inline constexpr const char* weeklyReminderEnabled = "weeklyReminderEnabled";
inline constexpr const char* gateDebugOverride = "debugCompressionGateOverride";
inline constexpr const char* guidanceDebugOverride = "debugGuidanceOverride";
inline constexpr const char* guidanceForceUpdateNote = "debugGuidanceForceUpdateNote";
inline constexpr const char* hasShownFirstLaunchAbout = "hasShownFirstLaunchAbout";
inline constexpr const char* registeredItemCountCache = "registeredItemCountCache";
inline constexpr const char* columnCustomization = "mainTableColumns";
inline constexpr const char* mainWindowGeometry = "mainWindowGeometry";
}  // namespace settingsKeys

class ContentViewSettings final : public QObject {
    Q_OBJECT
public:
    // Reads every setting from the application's QSettings.
    explicit ContentViewSettings(QObject* parent = nullptr);
    ~ContentViewSettings() override;

    [[nodiscard]] const ContentViewSettingsValues& values() const { return m_values; }
    [[nodiscard]] RatioDisplayMode ratioMode() const { return m_values.ratioMode; }
    [[nodiscard]] std::int64_t minStars() const { return m_values.minStars; }
    [[nodiscard]] scanning::CompressionStatusFilter statusFilter() const { return m_values.statusFilter; }
    [[nodiscard]] scanning::SizeRangeFilter sizeFilter() const { return m_values.sizeFilter; }
    [[nodiscard]] scanning::KindFilter kindFilter() const { return m_values.kindFilter; }
    [[nodiscard]] std::int64_t logRetentionDays() const { return m_values.logRetentionDays; }
    [[nodiscard]] std::int64_t logRetentionMaxCount() const { return m_values.logRetentionMaxCount; }
    [[nodiscard]] bool weeklyReminderEnabled() const { return m_values.weeklyReminderEnabled; }
    [[nodiscard]] CompressionGateDebugOverride gateDebugOverride() const { return m_values.gateDebugOverride; }
    [[nodiscard]] GuidanceDebugOverride guidanceDebugOverride() const { return m_values.guidanceDebugOverride; }
    [[nodiscard]] bool guidanceForceUpdateNote() const { return m_values.guidanceForceUpdateNote; }
    [[nodiscard]] bool hasShownFirstLaunchAbout() const { return m_values.hasShownFirstLaunchAbout; }

    void setRatioMode(RatioDisplayMode value);
    void setMinStars(std::int64_t value);
    void setStatusFilter(scanning::CompressionStatusFilter value);
    void setSizeFilter(scanning::SizeRangeFilter value);
    void setKindFilter(scanning::KindFilter value);
    void setLogRetentionDays(std::int64_t value);
    void setLogRetentionMaxCount(std::int64_t value);
    void setWeeklyReminderEnabled(bool value);
    void setHasShownFirstLaunchAbout(bool value);

    // Reads the settings again (after another window wrote one) and
    // signals the ones that changed.
    void reload();

signals:
    void ratioModeChanged();
    void minStarsChanged();
    void statusFilterChanged();
    void sizeFilterChanged();
    void kindFilterChanged();
    void logRetentionChanged();
    void weeklyReminderEnabledChanged();
    void debugSettingsChanged();
    void hasShownFirstLaunchAboutChanged();

private:
    // Stores `stored` under `key` and signals what differs from the old values.
    void apply(const ContentViewSettingsValues& next);
    void store(const char* key, const QVariant& value);

    ContentViewSettingsValues m_values;
};

}  // namespace tolvane::views
