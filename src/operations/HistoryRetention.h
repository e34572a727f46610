#pragma once
// How long and how much history is kept: the two settings the settings
// window writes, read in one place for pruning and for a run's buffer.

#include <cstdint>

class QSettings;

namespace tolvane::operations {

struct HistoryRetention {
    static constexpr std::int64_t defaultDays = 90;
    static constexpr std::int64_t defaultMaxCount = 10000;

    std::int64_t days = defaultDays;
    std::int64_t maxCount = defaultMaxCount;

    bool operator==(const HistoryRetention&) const = default;

    // "logRetentionDays" and "logRetentionMaxCount". A value that is
    // missing, not a whole number or not positive takes the default, so a
    // stray 0 or text never wipes the history; other values are held to
    // what the settings window offers (1-365 days, 100-100,000 rows).
    [[nodiscard]] static HistoryRetention read(const QSettings& settings);
};

}  // namespace tolvane::operations
