#pragma once
// One mounted volume as the storage status dialog shows it: capacities, the
// kernel's view of the mount, what its file system offers and the disk behind
// it. A plain immutable value; it reads nothing.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tolvane::views {

// The disk that holds a volume. Every field is absent when the system does
// not say; the four device texts are never empty or blank.
struct DiskHardwareInfo {
    std::optional<std::string> deviceModel;
    std::optional<std::string> deviceVendor;
    std::optional<std::string> deviceProtocol;
    std::optional<std::string> deviceRevision;
    std::optional<std::string> bsdName;
    std::optional<bool> isSolidState;
    std::optional<std::int64_t> mediaSize;
    std::optional<std::int64_t> mediaBlockSize;
    std::optional<bool> isWritable;

    bool operator==(const DiskHardwareInfo&) const = default;
};

struct StorageVolume {
    // Mount options in force. Raw values are the case names.
    enum class MountFlag {
        readOnly,
        synchronous,
        noExec,
        noSuid,
        noDev,
        async,
        dontBrowse,
        quota,
        local,
        rootfs,
        automounted,
        journaled,
        noAtime,
    };
    static constexpr std::size_t kMountFlagCount = 13;
    // Every case, in declaration order.
    static const std::array<MountFlag, kMountFlagCount>& allMountFlags();
    [[nodiscard]] static std::string_view rawValue(MountFlag flag);
    // The case whose name is exactly `raw` (letter case counts), or none.
    [[nodiscard]] static std::optional<MountFlag> mountFlag(std::string_view raw);

    // What the file system offers; a capability that is not reported counts
    // as absent.
    struct Capabilities {
        bool supportsCompression = false;
        bool supportsHardLinks = false;
        bool supportsSymbolicLinks = false;
        bool supportsJournaling = false;
        bool isJournaling = false;
        bool supportsSparseFiles = false;
        bool supportsZeroRuns = false;
        bool supportsCaseSensitive = false;
        bool supportsCasePreserved = false;
        bool supportsRenaming = false;
        bool supportsAdvisoryFileLocking = false;
        bool supportsExtendedSecurity = false;
        bool supportsRootDirectoryDates = false;
        bool supportsVolumeSizes = false;
        bool supportsPersistentIDs = false;
        bool supportsCloning = false;
        bool supportsSwapRenaming = false;
        bool supportsExclusiveRenaming = false;
        bool supportsImmutableFiles = false;
        bool supportsAccessPermissions = false;
        bool supportsFileProtection = false;

        bool operator==(const Capabilities&) const = default;
    };

    std::filesystem::path url;  // the mount point, also the identity
    std::string name;
    std::int64_t totalCapacity = 0;
    std::int64_t availableCapacity = 0;
    std::optional<std::int64_t> availableImportantUsage;
    std::optional<std::int64_t> availableOpportunisticUsage;
    std::string fileSystemType = "unknown";
    std::optional<std::string> formatDescription;
    std::optional<int> subtype;
    std::optional<std::string> uuid;
    std::optional<std::chrono::system_clock::time_point> creationDate;
    std::optional<std::string> mountSource;
    std::set<MountFlag> mountFlags;
    std::int64_t blockSize = 0;
    std::uint64_t totalBlocks = 0;
    std::uint64_t freeBlocks = 0;
    std::optional<std::int64_t> resourceCount;
    std::optional<std::int64_t> maximumFileSize;
    bool isLocal = false;
    bool isRoot = false;
    bool isInternal = false;
    bool isRemovable = false;
    bool isEjectable = false;
    bool isAutomounted = false;
    bool isEncrypted = false;
    bool isReadOnly = false;
    bool isBrowsable = true;
    Capabilities capabilities;
    std::optional<DiskHardwareInfo> hardware;

    bool operator==(const StorageVolume&) const = default;

    // Volumes are listed and selected by their mount point.
    [[nodiscard]] const std::filesystem::path& id() const { return url; }
    // Total minus available, never below 0.
    [[nodiscard]] std::int64_t usedCapacity() const;
    [[nodiscard]] bool supportsCompression() const { return capabilities.supportsCompression; }
};

// Combines every stored field, so equal volumes hash alike.
[[nodiscard]] std::size_t hashValue(const StorageVolume& volume);

}  // namespace tolvane::views

template <>
struct std::hash<tolvane::views::StorageVolume> {
    std::size_t operator()(const tolvane::views::StorageVolume& volume) const noexcept {
        return tolvane::views::hashValue(volume);
    }
};
