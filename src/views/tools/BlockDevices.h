#pragma once
// What the kernel (sysfs) and udev's database say about the block device
// behind a mount and the disk that holds it. Reads only small attribute
// files; never touches the mounted file system.

#include "views/tools/StorageVolume.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::views {

struct BlockDeviceFacts {
    std::string kernelName;  // "nvme0n1p2", "dm-0", "sdb1"
    std::optional<std::string> label;
    std::optional<std::string> uuid;
    DiskHardwareInfo hardware;
    bool isRemovable = false;
    bool isUsb = false;
    bool isEncrypted = false;  // a dm-crypt device lies between the mount and its disk

    bool operator==(const BlockDeviceFacts&) const = default;
};

// Remembers what it read of each disk, so one object serves one detection.
class BlockDevices {
public:
    // `sysRoot` stands for /sys, `udevDataDir` for /run/udev/data (which
    // need not exist).
    BlockDevices(std::filesystem::path sysRoot, std::filesystem::path udevDataDir);

    // The block device major:minor, or else the device named by a "/dev/..."
    // mount source (btrfs reports an anonymous device number); none when
    // the mount has no block device (network, FUSE, tmpfs).
    [[nodiscard]] std::optional<BlockDeviceFacts> describe(unsigned major, unsigned minor,
                                                           std::string_view source) const;

private:
    struct DiskFacts {
        std::optional<std::string> model, vendor, revision, protocol;
        std::optional<bool> isSolidState;
        bool isRemovable = false;
    };
    [[nodiscard]] DiskFacts describeDisk(const std::filesystem::path& disk,
                                         const std::map<std::string, std::string, std::less<>>& ownUdev) const;

    std::filesystem::path m_sysRoot;
    std::filesystem::path m_udevDataDir;
    mutable std::map<std::filesystem::path, DiskFacts> m_disks;
};

// udev's "\x20"-style escapes (ID_FS_LABEL_ENC) turned back into bytes.
[[nodiscard]] std::string decodeUdevText(std::string_view text);

// The text without white space and line breaks at either end; none when
// nothing remains.
[[nodiscard]] std::optional<std::string> trimmedText(std::string_view text);

// Solid state from the rotational attribute ("0" true, "1" false); without
// it a protocol naming NVMe, PCI or Apple Fabric counts as solid state; the
// protocol never says false.
[[nodiscard]] std::optional<bool> solidState(const std::optional<std::string>& rotational,
                                             const std::optional<std::string>& protocol);

}  // namespace tolvane::views
