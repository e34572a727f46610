#pragma once

#include "views/tools/StorageVolume.h"

#include <QScrollArea>

#include <optional>

class QVBoxLayout;

namespace tolvane::views {

class VolumeDetails;

// The right-hand page of the storage dialog: one volume as seven sections
// (who it is, capacity, the compression verdict, hardware, file system, mount
// state, capabilities). Shows the value it is given; reads nothing.
class VolumeDetailView : public QScrollArea {
    Q_OBJECT

public:
    explicit VolumeDetailView(QWidget* parent = nullptr);

    // Rebuilds the page when the volume differs from the one shown.
    void setVolume(const StorageVolume& volume);
    [[nodiscard]] const std::optional<StorageVolume>& volume() const { return m_volume; }

private:
    void addHeader(QVBoxLayout* page, const VolumeDetails& details);
    void addCapacity(QVBoxLayout* page, const VolumeDetails& details);
    void addVerdict(QVBoxLayout* page, const VolumeDetails& details);
    void addHardware(QVBoxLayout* page, const VolumeDetails& details);
    void addFileSystem(QVBoxLayout* page, const VolumeDetails& details);
    void addMountState(QVBoxLayout* page, const VolumeDetails& details);
    void addCapabilities(QVBoxLayout* page, const VolumeDetails& details);

    std::optional<StorageVolume> m_volume;
};

}  // namespace tolvane::views
