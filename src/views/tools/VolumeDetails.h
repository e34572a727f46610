#pragma once
// Everything the volume detail page shows, as texts and marks, worked out
// without a display: which sections and rows exist, their labels, values and
// tints. The page only lays these out.

#include "views/tools/StorageVolume.h"
#include "views/tools/VolumeTint.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tolvane::views {

// One label-and-value row of a form.
struct DetailRow {
    QString label;
    QString value;
    bool selectable = false;  // the user may select and copy the value

    bool operator==(const DetailRow&) const = default;
};

// One cell of the capacity grid: a small caption over a value.
struct CapacityCell {
    QString label;
    QString value;
    std::optional<VolumeTint> tint;  // none: the ordinary text colour

    bool operator==(const CapacityCell&) const = default;
};

// A yes/no row of the mount state, shown as a symbol and "はい"/"いいえ".
struct BadgeRow {
    QString label;
    bool value = false;
    QString symbol;  // the true or the false symbol, whichever applies
    VolumeTint tint = VolumeTint::secondary;
    QString text;  // "はい" or "いいえ"

    bool operator==(const BadgeRow&) const = default;
};

struct CapabilityRow {
    QString label;
    bool value = false;

    bool operator==(const CapabilityRow&) const = default;
};

struct CapabilitySection {
    QString header;  // empty for none
    std::vector<CapabilityRow> rows;
};

class VolumeDetails {
public:
    explicit VolumeDetails(StorageVolume volume);

    [[nodiscard]] const StorageVolume& volume() const { return m_volume; }

    // Header.
    [[nodiscard]] QString iconSymbol() const;  // internal or external drive, by isLocal
    [[nodiscard]] QString pathText() const;    // the mount point's path as text

    // Capacity: the used share of the bar (0...1) and its tint, the grid.
    [[nodiscard]] double barFraction() const;
    [[nodiscard]] VolumeTint barTint() const;
    [[nodiscard]] QString usagePercentText() const;
    [[nodiscard]] VolumeTint usageTint() const;
    [[nodiscard]] std::vector<std::vector<CapacityCell>> capacityGrid() const;

    // Verdict heading.
    [[nodiscard]] static QString verdictHeading();

    // Hardware: none when the volume has no disk behind it.
    [[nodiscard]] std::optional<std::vector<DetailRow>> hardwareRows() const;
    [[nodiscard]] std::vector<DetailRow> fileSystemRows() const;
    [[nodiscard]] std::vector<BadgeRow> mountStateRows() const;
    // The "マウントフラグ" row, present only when the volume has mount flags.
    [[nodiscard]] std::optional<DetailRow> mountFlagsRow() const;
    [[nodiscard]] QString mountFlagsText() const;
    // The compression line (first) and three headed sections.
    [[nodiscard]] QString compressionLineText() const;
    [[nodiscard]] std::vector<CapabilitySection> capabilitySections() const;

    [[nodiscard]] static QString mountFlagLabel(StorageVolume::MountFlag flag);
    // The tint of a used share: accent below 0.7, orange below 0.9, red above.
    [[nodiscard]] static VolumeTint shareTint(double ratio);

private:
    [[nodiscard]] double usageRatio() const;

    StorageVolume m_volume;
};

}  // namespace tolvane::views
