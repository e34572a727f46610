/*
 * Builds the list of volumes in two halves that run side by side. The mount table is parsed and
 * filtered, then a probe is requested for each remaining mount while describe() fills in what the
 * block device and the mount entry tell. Afterwards applyProbe() adds capacities, flags and the
 * compression answer to the volumes whose probe came back. The halves are matched by index alone,
 * so requests, volumes, journal marks and probe results must all keep the order of the visible
 * mounts.
 */
#include "views/tools/StorageVolumeDetector.h"

#include "views/tools/BlockDevices.h"
#include "views/tools/FileSystemTypes.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>

namespace tolvane::views {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// A FUSE file system may report any figures: products and differences stay
// within the signed range instead of wrapping.
std::int64_t saturatingProduct(std::uint64_t a, std::uint64_t b) {
    std::uint64_t product = 0;
    // Two cases end at the cap: 2^52 blocks of 4096 bytes make 2^64 and overflow the unsigned
    // product, while 2^51 such blocks make 2^63, which fits unsigned but not signed.
    if (__builtin_mul_overflow(a, b, &product) || product > static_cast<std::uint64_t>(kMax))
        return kMax;
    return static_cast<std::int64_t>(product);
}

// Reads to the end of the stream rather than asking for a size first, since files under /proc
// report a size of 0. A file that cannot be opened yields an empty string.
std::string readWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string lastComponent(const std::filesystem::path& point) {
    // "/mnt/data" gives "data"; "/" has no file name, so the whole path stands in and the name is
    // not empty.
    const std::string name = point.filename().string();
    return name.empty() ? point.string() : name;
}

}  // namespace

VolumeSystemView VolumeSystemView::machine() {
    VolumeSystemView view;
    view.readMountInfo = [] { return readWholeFile("/proc/self/mountinfo"); };
    return view;
}

// The runner is built from m_system, not from the moved-from parameter. That works because
// m_system is declared before m_runner and is therefore initialised first.
StorageVolumeDetector::StorageVolumeDetector(VolumeSystemView system)
    : m_system(std::move(system)), m_runner(m_system.probe, m_system.probeDeadline) {}

StorageVolumeDetector& StorageVolumeDetector::shared() {
    static StorageVolumeDetector detector(VolumeSystemView::machine());
    return detector;
}

std::vector<StorageVolume> StorageVolumeDetector::mountedVolumes() {
    const std::vector<MountEntry> all = parseMountInfo(m_system.readMountInfo ? m_system.readMountInfo() : "");
    // The full list is kept beside the filtered one because describe() looks for autofs entries in
    // it.
    const std::vector<MountEntry> shown = visibleMounts(all);
    std::vector<ProbeRunner::Request> requests;
    requests.reserve(shown.size());
    // The key joins mount id and path, as the kernel may give a freed id to another mount. A NUL
    // cannot occur in a path, so it marks clearly where the id ends.
    for (const MountEntry& entry : shown)
        requests.push_back({entry.mountId + '\0' + entry.mountPoint.native(), entry.mountPoint});
    // What the mount table, sysfs and udev say is read while the probes run,
    // so a hung mount costs the deadline and nothing on top of it.
    std::vector<StorageVolume> volumes;
    // Filled in step with volumes; the loop after the run needs the journal answer again to set
    // the journaled flag.
    std::vector<bool> journaled;
    // The callback must have finished when run() returns, because the loop below indexes volumes
    // and journaled for each mount.
    const auto probes = m_runner.run(requests, [&] {
        const BlockDevices devices(m_system.sysRoot, m_system.udevDataDir);
        volumes.reserve(shown.size());
        journaled.reserve(shown.size());
        for (const MountEntry& entry : shown) {
            bool hasJournal = false;
            volumes.push_back(describe(entry, all, devices, &hasJournal));
            journaled.push_back(hasJournal);
        }
    });
    for (std::size_t i = 0; i < shown.size(); ++i) {
        // A mount without an answer keeps the defaults for its kernel fields: capacities of 0,
        // type "unknown" and an empty flag set.
        if (probes[i])
            applyProbe(shown[i], *probes[i], journaled[i], &volumes[i]);
    }
    return volumes;
}

StorageVolumeDetector::StatfsResult StorageVolumeDetector::statfsResult(const MountEntry& entry,
                                                                        const ProbeResult& probe, bool automounted,
                                                                        bool journaled) {
    using Flag = StorageVolume::MountFlag;
    StatfsResult result;
    result.fsType = entry.fsType;
    result.mountSource = entry.source;
    // Starts from the flags statvfs reports; the insertions below add what is known from the mount
    // entry and the caller. The set absorbs a flag that is inserted twice.
    result.mountFlags = mountFlagsFromStatvfs(probe.flags);
    if (!isNetworkFileSystem(entry.fsType))
        result.mountFlags.insert(Flag::local);
    if (entry.mountPoint == "/")
        result.mountFlags.insert(Flag::rootfs);
    const auto quota = [](const std::vector<std::string>& options) {
        return std::any_of(options.begin(), options.end(), [](const std::string& o) { return isQuotaOption(o); });
    };
    if (quota(entry.mountOptions) || quota(entry.superOptions))
        result.mountFlags.insert(Flag::quota);
    if (automounted)
        result.mountFlags.insert(Flag::automounted);
    if (journaled)
        result.mountFlags.insert(Flag::journaled);
    // Multiplying by 1 converts unsigned to signed with the same cap, where a plain cast could
    // turn a huge figure negative.
    result.blockSize = saturatingProduct(probe.fragmentSize, 1);
    result.totalBlocks = probe.blocks;
    result.freeBlocks = probe.freeBlocks;
    return result;
}

bool StorageVolumeDetector::hasJbd2Journal(const std::string& kernelName) const {
    // jbd2 names each running journal "<device>-<journal inode>".
    std::error_code error;
    // With the error_code overload a missing jbd2 directory gives an empty range, so the answer is
    // false.
    for (const auto& entry : std::filesystem::directory_iterator(m_system.procFsRoot / "jbd2", error)) {
        // The hyphen right after the device name rules out longer names: for "sda1", "sda1-8"
        // matches and "sda10-8" does not. The length test also demands at least one character
        // after the hyphen.
        const std::string name = entry.path().filename().string();
        if (name.size() > kernelName.size() + 1 && name.starts_with(kernelName) && name[kernelName.size()] == '-')
            return true;
    }
    return false;
}

StorageVolume StorageVolumeDetector::describe(const MountEntry& entry, const std::vector<MountEntry>& all,
                                              const BlockDevices& devices, bool* journaled) const {
    const std::optional<BlockDeviceFacts> facts = devices.describe(entry.major, entry.minor, entry.source);
    *journaled = isJournalingType(entry.fsType, facts && hasJbd2Journal(facts->kernelName));

    StorageVolume v;
    v.url = entry.mountPoint;
    // The file system's label wins; without device facts or a label the mount point's last
    // component is used.
    v.name = facts && facts->label ? *facts->label : lastComponent(entry.mountPoint);
    v.uuid = facts ? facts->uuid : std::nullopt;
    v.isLocal = !isNetworkFileSystem(entry.fsType);
    v.isRoot = entry.mountPoint == "/";
    v.isAutomounted = hasAutofsAt(all, entry.mountPoint);
    v.isReadOnly = hasOption(entry, "ro");
    v.isBrowsable = true;
    // Without device facts removable, ejectable and internal all stay false, so a volume that is
    // not internal need not be ejectable. A fixed USB disk is ejectable though not removable, and
    // therefore not internal.
    if (facts) {
        v.isRemovable = facts->isRemovable;
        v.isEjectable = facts->isRemovable || facts->isUsb;
        v.isInternal = !v.isEjectable;
        v.isEncrypted = facts->isEncrypted;
        v.hardware = facts->hardware;
    }
    v.capabilities = capabilitiesForType(entry.fsType, *journaled);
    return v;
}

void StorageVolumeDetector::applyProbe(const MountEntry& entry, const ProbeResult& probe, bool journaled,
                                       StorageVolume* v) {
    // Reads isAutomounted from the volume, so describe() must have filled it before.
    const StatfsResult kernel = statfsResult(entry, probe, v->isAutomounted, journaled);
    v->fileSystemType = kernel.fsType;
    v->mountSource = kernel.mountSource;
    v->mountFlags = kernel.mountFlags;
    v->blockSize = kernel.blockSize;
    v->totalBlocks = kernel.totalBlocks;
    v->freeBlocks = kernel.freeBlocks;
    v->totalCapacity = saturatingProduct(probe.blocks, probe.fragmentSize);
    // Blocks that are free but not available count as used: of 1000 blocks of 4096 bytes with 100
    // free and 50 available, usedCapacity() gives 950 * 4096 = 3891200.
    v->availableCapacity = saturatingProduct(probe.availableBlocks, probe.fragmentSize);
    // A file count of 0 leaves resourceCount absent instead of showing no files. The min keeps the
    // unsigned subtraction from wrapping: 100 files with 120 free give 0.
    if (probe.files > 0)
        v->resourceCount = saturatingProduct(probe.files - std::min(probe.freeFiles, probe.files), 1);
    // These two replace the values capabilitiesForType() chose, so the answer for this mount
    // overrides the one for its type.
    v->capabilities.supportsCompression = probe.supportsCompression;
    v->capabilities.supportsImmutableFiles = probe.supportsFileFlags;
}

}  // namespace tolvane::views
