#pragma once
// Finds the mounted volumes of the machine and describes each one as a
// StorageVolume. Reads the mount table, sysfs, udev's database and /proc/fs;
// only the probe (statvfs and the compression question) touches a mount, and
// it runs under a deadline so a hung mount cannot hold the detection.
// Reports no errors: what cannot be read stays absent or takes its default.

#include "views/tools/MountProbe.h"
#include "views/tools/MountTable.h"
#include "views/tools/StorageVolume.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tolvane::views {

class BlockDevices;

// The parts of the system the detector reads, replaceable by fixture trees.
struct VolumeSystemView {
    std::function<std::string()> readMountInfo;  // the text of /proc/self/mountinfo
    std::filesystem::path sysRoot = "/sys";
    std::filesystem::path udevDataDir = "/run/udev/data";
    std::filesystem::path procFsRoot = "/proc/fs";
    MountProbe probe = probeMountPoint;
    std::chrono::milliseconds probeDeadline{1000};

    // The machine itself.
    [[nodiscard]] static VolumeSystemView machine();
};

class StorageVolumeDetector {
public:
    // What the kernel says about one mount; the defaults are those of a
    // mount that could not be probed.
    struct StatfsResult {
        std::string fsType = "unknown";
        std::optional<std::string> mountSource;
        std::set<StorageVolume::MountFlag> mountFlags;
        std::int64_t blockSize = 0;
        std::uint64_t totalBlocks = 0;
        std::uint64_t freeBlocks = 0;

        bool operator==(const StatfsResult&) const = default;
    };

    explicit StorageVolumeDetector(VolumeSystemView system);

    // The detector of this machine, shared by every dialog so that a mount
    // whose probe hangs is remembered across openings. Thread-safe.
    [[nodiscard]] static StorageVolumeDetector& shared();

    // Every listed volume, in mount-table order. Returns within the probe
    // deadline plus the time to read the system's files. Thread-safe.
    [[nodiscard]] std::vector<StorageVolume> mountedVolumes();

    // The kernel's view of a probed mount.
    [[nodiscard]] static StatfsResult statfsResult(const MountEntry& entry, const ProbeResult& probe, bool automounted,
                                                   bool journaled);

    [[nodiscard]] std::size_t probesStarted() const { return m_runner.probesStarted(); }

private:
    // The volume as the mount table, sysfs and udev describe it, with the
    // kernel fields at their defaults; sets *journaled.
    [[nodiscard]] StorageVolume describe(const MountEntry& entry, const std::vector<MountEntry>& all,
                                         const BlockDevices& devices, bool* journaled) const;
    // Adds what the probe of the mount answered.
    static void applyProbe(const MountEntry& entry, const ProbeResult& probe, bool journaled, StorageVolume* v);
    [[nodiscard]] bool hasJbd2Journal(const std::string& kernelName) const;

    VolumeSystemView m_system;
    ProbeRunner m_runner;
};

}  // namespace tolvane::views
