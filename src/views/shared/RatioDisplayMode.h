#pragma once

#include <QString>

#include <optional>
#include <string_view>

class QSettings;

namespace tolvane::views {

// How the table's ratio column reads: the share of the logical size that stays
// on disk, or the share that was saved. Stored as its raw value under
// "ratioDisplayMode".
enum class RatioDisplayMode { remaining, reduction };

inline constexpr RatioDisplayMode allRatioDisplayModes[] = {RatioDisplayMode::remaining, RatioDisplayMode::reduction};
inline constexpr const char* ratioDisplayModeKey = "ratioDisplayMode";

[[nodiscard]] QString rawValue(RatioDisplayMode mode);
// Exactly "remaining" or "reduction"; anything else gives nothing.
[[nodiscard]] std::optional<RatioDisplayMode> ratioDisplayModeFromRaw(const QString& raw);
// The stored choice; missing or unknown text reads as `remaining`.
[[nodiscard]] RatioDisplayMode storedRatioDisplayMode(const QSettings& settings);

[[nodiscard]] QString menuExample(RatioDisplayMode mode);
// r = allocated ÷ logical size, clamped to 0…1 (NaN counts as 1); each mode
// rounds its own figure half away from zero.
[[nodiscard]] QString formatted(RatioDisplayMode mode, double ratio);
// The same figure without its words ("100%"), for a cell too narrow for
// the whole text: the number is what must never be cut.
[[nodiscard]] QString formattedFigure(RatioDisplayMode mode, double ratio);

struct ButtonTitle {
    QString title;
    bool isEnabled = false;
    bool operator==(const ButtonTitle&) const = default;
};
// Counts of 2 or more are grouped with the current locale.
[[nodiscard]] ButtonTitle compressButtonTitle(long long count);
[[nodiscard]] ButtonTitle decompressButtonTitle(long long count);

}  // namespace tolvane::views
