#pragma once
// The storage status dialog's state without widgets: the detected volumes, the
// selected mount point and whether a detection runs. Detection runs on a pool
// thread; its list comes back as a value through a queued call and is dropped
// when a newer detection was started or the model is gone. GUI thread only.

#include "views/tools/StorageVolume.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace tolvane::views {

class StorageStatusModel : public QObject {
    Q_OBJECT

public:
    // Detects the volumes; runs off the GUI thread and must own what it uses.
    using Detect = std::function<std::vector<StorageVolume>()>;

    // Without `detect`, the machine's shared detector.
    explicit StorageStatusModel(Detect detect = {}, QObject* parent = nullptr);
    ~StorageStatusModel() override;

    [[nodiscard]] const std::vector<StorageVolume>& volumes() const { return m_volumes; }
    [[nodiscard]] const std::optional<std::filesystem::path>& selection() const { return m_selection; }
    [[nodiscard]] bool isLoading() const { return m_isLoading; }
    // The listed volume whose mount point is the selection, if any.
    [[nodiscard]] const StorageVolume* selectedVolume() const;

    // Starts one detection; its list is applied when it arrives.
    void load();
    // Stores the list and keeps the selection while its mount point is still
    // listed; otherwise selects the root volume, else the first, else none.
    void applyVolumes(std::vector<StorageVolume> volumes);
    // The user picked a row (or none).
    void select(const std::optional<std::filesystem::path>& mountPoint);

signals:
    // Volumes, selection or loading changed; `volumesChanged` tells whether
    // the list itself was replaced.
    void changed(bool volumesChanged);

private:
    void finish(quint64 generation, std::vector<StorageVolume> volumes);

    Detect m_detect;
    std::vector<StorageVolume> m_volumes;
    std::optional<std::filesystem::path> m_selection;
    bool m_isLoading = false;
    quint64 m_generation = 0;  // of the newest detection; older results are dropped
};

}  // namespace tolvane::views
