/*
 * Converts mount flags to and from their names, works out a volume's used bytes and folds a whole
 * volume into one hash. The flag functions rest on one rule: an enum value, cast to an integer, is
 * an index into the name table, so table and enum must keep the same order. The hash runs every
 * field through a single Hasher in a fixed sequence and must cover only state that operator==
 * compares, or equal volumes could hash apart. Nothing here changes a volume.
 */
#include "views/tools/StorageVolume.h"

#include <functional>

namespace tolvane::views {

namespace {

// Indexed by the enum's integer value: entry 2 is "noExec" because MountFlag::noExec is 2. A new
// flag has to go in at the same position here and in the enum, with kMountFlagCount raised; with
// too few names the array would be filled up with empty ones.
constexpr std::array<std::string_view, StorageVolume::kMountFlagCount> kRawValues{
    "readOnly", "synchronous", "noExec", "noSuid",      "noDev",     "async",   "dontBrowse",
    "quota",    "local",       "rootfs", "automounted", "journaled", "noAtime",
};

class Hasher {
public:
    template <typename T>
    void add(const T& value) {
        // The running seed takes part in each step through the shifts, so the result depends on
        // the order of the add calls as well as on the values.
        m_seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (m_seed << 6) + (m_seed >> 2);
    }
    template <typename T>
    void add(const std::optional<T>& value) {
        // Hashing the presence first keeps an absent value apart from a present zero: nullopt
        // feeds only false, while an optional holding 0 feeds true and then 0.
        add(value.has_value());
        if (value)
            add(*value);
    }
    void add(const std::chrono::system_clock::time_point& time) { add(time.time_since_epoch().count()); }
    void add(const std::filesystem::path& path) { add(path.native()); }
    [[nodiscard]] std::size_t value() const { return m_seed; }

private:
    std::size_t m_seed = 0;
};

}  // namespace

const std::array<StorageVolume::MountFlag, StorageVolume::kMountFlagCount>& StorageVolume::allMountFlags() {
    static const std::array<MountFlag, kMountFlagCount> flags = [] {
        std::array<MountFlag, kMountFlagCount> all{};
        for (std::size_t i = 0; i < all.size(); ++i)
            all[i] = static_cast<MountFlag>(i);
        return all;
    }();
    return flags;
}

std::string_view StorageVolume::rawValue(MountFlag flag) {
    // at() throws std::out_of_range for a flag cast from an integer of 13 or more, where plain
    // indexing would read past the table.
    return kRawValues.at(static_cast<std::size_t>(flag));
}

std::optional<StorageVolume::MountFlag> StorageVolume::mountFlag(std::string_view raw) {
    for (std::size_t i = 0; i < kRawValues.size(); ++i) {
        if (kRawValues[i] == raw)
            return static_cast<MountFlag>(i);
    }
    return std::nullopt;
}

std::int64_t StorageVolume::usedCapacity() const {
    // Both figures are reported, not derived: a file system may report more
    // available than total, and the subtraction must not overflow either.
    if (availableCapacity >= totalCapacity)
        return 0;
    // Unsigned arithmetic covers a negative available figure: 100 minus -20 gives 120. With a
    // total of INT64_MAX and -1 available the difference is 2^63, which the next line caps at
    // INT64_MAX.
    const auto difference = static_cast<std::uint64_t>(totalCapacity) - static_cast<std::uint64_t>(availableCapacity);
    return static_cast<std::int64_t>(std::min<std::uint64_t>(difference, INT64_MAX));
}

std::size_t hashValue(const StorageVolume& v) {
    Hasher h;
    h.add(v.url);
    h.add(v.name);
    h.add(v.totalCapacity);
    h.add(v.availableCapacity);
    h.add(v.availableImportantUsage);
    h.add(v.availableOpportunisticUsage);
    h.add(v.fileSystemType);
    h.add(v.formatDescription);
    h.add(v.subtype);
    h.add(v.uuid);
    h.add(v.creationDate.has_value());
    if (v.creationDate)
        h.add(*v.creationDate);
    h.add(v.mountSource);
    // std::set iterates in enum order whatever the order of insertion, so equal sets feed the same
    // sequence.
    for (const auto flag : v.mountFlags)
        h.add(static_cast<int>(flag));
    h.add(v.blockSize);
    h.add(v.totalBlocks);
    h.add(v.freeBlocks);
    h.add(v.resourceCount);
    h.add(v.maximumFileSize);
    for (const bool flag : {v.isLocal, v.isRoot, v.isInternal, v.isRemovable, v.isEjectable, v.isAutomounted,
                            v.isEncrypted, v.isReadOnly, v.isBrowsable})
        h.add(flag);
    const auto& c = v.capabilities;
    for (const bool flag : {c.supportsCompression,
                            c.supportsHardLinks,
                            c.supportsSymbolicLinks,
                            c.supportsJournaling,
                            c.isJournaling,
                            c.supportsSparseFiles,
                            c.supportsZeroRuns,
                            c.supportsCaseSensitive,
                            c.supportsCasePreserved,
                            c.supportsRenaming,
                            c.supportsAdvisoryFileLocking,
                            c.supportsExtendedSecurity,
                            c.supportsRootDirectoryDates,
                            c.supportsVolumeSizes,
                            c.supportsPersistentIDs,
                            c.supportsCloning,
                            c.supportsSwapRenaming,
                            c.supportsExclusiveRenaming,
                            c.supportsImmutableFiles,
                            c.supportsAccessPermissions,
                            c.supportsFileProtection})
        h.add(flag);
    // As with the optional fields, presence goes in first, so a volume without hardware differs
    // from one whose hardware fields are all absent.
    h.add(v.hardware.has_value());
    if (v.hardware) {
        const auto& d = *v.hardware;
        h.add(d.deviceModel);
        h.add(d.deviceVendor);
        h.add(d.deviceProtocol);
        h.add(d.deviceRevision);
        h.add(d.bsdName);
        h.add(d.isSolidState);
        h.add(d.mediaSize);
        h.add(d.mediaBlockSize);
        h.add(d.isWritable);
    }
    return h.value();
}

}  // namespace tolvane::views
