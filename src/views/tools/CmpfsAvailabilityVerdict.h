#pragma once
// The one answer the storage dialog gives for a volume: can Brisma compress
// files on it? Worked out from the volume value alone.

#include "views/tools/StorageVolume.h"
#include "views/tools/VolumeTint.h"

#include <QString>
#include <QStringList>

namespace tolvane::views {

struct CmpfsAvailabilityVerdict {
    QString symbol;  // SF Symbol name
    VolumeTint tint = VolumeTint::secondary;
    QString title;
    QString summary;
    QStringList notes;

    bool operator==(const CmpfsAvailabilityVerdict&) const = default;

    // Read-only wins; otherwise available when the file system is one that
    // carries transparent compression (apfs, hfs..., our own fuse.brisma) and
    // the volume itself says it offers it; else unavailable.
    [[nodiscard]] static CmpfsAvailabilityVerdict forVolume(const StorageVolume& volume);
};

// Whether the file-system type (any letter case) is one transparent
// compression can live on: "apfs" exactly, any "hfs..." type, "fuse.brisma".
[[nodiscard]] bool isCompressionFileSystem(const QString& fileSystemType);

}  // namespace tolvane::views
