/*
 * Answers questions about a Linux file system from its type name, its statvfs flags or a mount
 * option, using fixed tables and no system calls. The type tests search name lists, while
 * capabilitiesForType() looks up a bit mask and spreads it over the fields of a Capabilities
 * value. Type names are compared exactly and with letter case, so callers must pass them as the
 * kernel spells them.
 */
#include "views/tools/FileSystemTypes.h"

#include <algorithm>
#include <array>
#include <sys/statvfs.h>
#include <utility>

namespace tolvane::views {

namespace {

// The size must match the names listed: a spare slot would hold an empty name, and an empty type
// would then count as a pseudo file system.
constexpr std::array<std::string_view, 24> kPseudoTypes{
    "proc",        "sysfs",    "cgroup",     "cgroup2", "devpts",    "autofs",    "devtmpfs", "securityfs",
    "debugfs",     "tracefs",  "pstore",     "bpf",     "mqueue",    "hugetlbfs", "configfs", "fusectl",
    "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs",    "selinuxfs", "ramfs",     "nfsd",     "fuse.gvfsd-fuse",
};

// The nfs types are absent because isNetworkFileSystem() catches them by prefix.
constexpr std::array<std::string_view, 17> kNetworkTypes{
    "cifs",         "smb3",        "smbfs",  "ncpfs",          "afs",         "ceph",
    "9p",           "glusterfs",   "lustre", "fuse.sshfs",     "fuse.rclone", "fuse.s3fs",
    "fuse.gcsfuse", "fuse.davfs2", "davfs",  "fuse.glusterfs", "fuse.cephfs",
};

// One bit per capability the table below can grant.
enum Capability : unsigned {
    // Each value is a single bit, so table rows can join them with | and has() can test them one
    // at a time.
    hardLinks = 1u << 0,
    symbolicLinks = 1u << 1,
    journaling = 1u << 2,
    sparseFiles = 1u << 3,  // also zero runs: unwritten ranges read as zeros without being stored
    caseSensitive = 1u << 4,
    casePreserved = 1u << 5,
    renaming = 1u << 6,  // the volume's label can be changed
    advisoryLocking = 1u << 7,
    extendedSecurity = 1u << 8,  // POSIX ACLs
    rootDates = 1u << 9,
    volumeSizes = 1u << 10,
    persistentIds = 1u << 11,      // inode numbers survive a remount
    cloning = 1u << 12,            // reflinks
    swapRenaming = 1u << 13,       // renameat2 RENAME_EXCHANGE
    exclusiveRenaming = 1u << 14,  // renameat2 RENAME_NOREPLACE
    immutableFiles = 1u << 15,
    accessPermissions = 1u << 16,
};

// What an ordinary Unix-style file system offers, local or remote. Changing this mask changes
// every row built on it, network types included.
constexpr unsigned kUnixBase = hardLinks | symbolicLinks | caseSensitive | casePreserved | advisoryLocking | rootDates |
                               volumeSizes | accessPermissions;
// Leaves out renaming, journaling and cloning, which differ between local file systems; the rows
// add them where they apply.
constexpr unsigned kLocalUnix =
    kUnixBase | sparseFiles | extendedSecurity | persistentIds | swapRenaming | exclusiveRenaming | immutableFiles;

// A new row needs the array size raised with it. The journaling bit says the type can keep a
// journal, not that this mount does.
constexpr std::array<std::pair<std::string_view, unsigned>, 19> kTypeCapabilities{{
    {"ext2", kLocalUnix | renaming},
    {"ext3", kLocalUnix | renaming | journaling},
    {"ext4", kLocalUnix | renaming | journaling},
    {"xfs", kLocalUnix | renaming | journaling | cloning},
    {"btrfs", kLocalUnix | renaming | cloning},
    {"f2fs", kLocalUnix | renaming},
    {"tmpfs", kUnixBase | sparseFiles | extendedSecurity | swapRenaming | exclusiveRenaming},
    {"vfat", casePreserved | advisoryLocking | volumeSizes | renaming | exclusiveRenaming},
    {"exfat", casePreserved | advisoryLocking | volumeSizes | renaming | exclusiveRenaming},
    {"ntfs3", hardLinks | symbolicLinks | journaling | sparseFiles | casePreserved | advisoryLocking | rootDates |
                  volumeSizes | persistentIds | renaming | exclusiveRenaming},
    {"iso9660", symbolicLinks | casePreserved | advisoryLocking | rootDates | volumeSizes},
    {"squashfs", kUnixBase | persistentIds},
    {"overlay", kUnixBase | sparseFiles | extendedSecurity | swapRenaming | exclusiveRenaming},
    {"zfs", kUnixBase | sparseFiles | persistentIds | exclusiveRenaming | immutableFiles},
    {"nfs", kUnixBase | sparseFiles | persistentIds},
    {"nfs4", kUnixBase | sparseFiles | persistentIds},
    {"cifs", casePreserved | advisoryLocking | rootDates | volumeSizes},
    {"fuse.sshfs",
     symbolicLinks | caseSensitive | casePreserved | advisoryLocking | rootDates | volumeSizes | accessPermissions},
    // Our own volume passes files through to a local folder. The kernel
    // offers reflinks (FICLONE) to no FUSE file system, and the volume keeps
    // macOS file flags for Brisma without enforcing them (chattr's ioctls get
    // ENOTTY), so neither clones nor immutable files are offered to users.
    {"fuse.brisma", kLocalUnix & ~immutableFiles},
}};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view type) {
    return std::find(list.begin(), list.end(), type) != list.end();
}

}  // namespace

bool isPseudoFileSystem(std::string_view type) {
    return contains(kPseudoTypes, type);
}

bool isNetworkFileSystem(std::string_view type) {
    // The prefix covers "nfs" and "nfs4" alike.
    return type.starts_with("nfs") || contains(kNetworkTypes, type);
}

bool isJournalingType(std::string_view type, bool hasJbd2Journal) {
    if (type == "xfs")
        return true;
    // ext2 is left out, and the flag counts for no other type: "btrfs" gives false even when it is
    // true.
    return (type == "ext3" || type == "ext4") && hasJbd2Journal;
}

StorageVolume::Capabilities capabilitiesForType(std::string_view type, bool isJournaling) {
    // Stays zero when no row matches, which makes every table-driven flag false.
    unsigned bits = 0;
    // Names in the table are unique, so at most one row sets the mask.
    for (const auto& [name, granted] : kTypeCapabilities) {
        if (name == type)
            bits = granted;
    }
    const auto has = [bits](unsigned capability) { return (bits & capability) != 0; };
    StorageVolume::Capabilities c;
    c.supportsHardLinks = has(hardLinks);
    c.supportsSymbolicLinks = has(symbolicLinks);
    c.supportsJournaling = has(journaling);
    // Taken from the caller, not the table: an ext4 volume mounted without a journal has
    // supportsJournaling true and this false.
    c.isJournaling = isJournaling;
    c.supportsSparseFiles = has(sparseFiles);
    // Shares the sparse-file bit, since an unwritten range is what reads back as zeros.
    c.supportsZeroRuns = has(sparseFiles);
    c.supportsCaseSensitive = has(caseSensitive);
    c.supportsCasePreserved = has(casePreserved);
    c.supportsRenaming = has(renaming);
    c.supportsAdvisoryFileLocking = has(advisoryLocking);
    c.supportsExtendedSecurity = has(extendedSecurity);
    c.supportsRootDirectoryDates = has(rootDates);
    c.supportsVolumeSizes = has(volumeSizes);
    c.supportsPersistentIDs = has(persistentIds);
    c.supportsCloning = has(cloning);
    c.supportsSwapRenaming = has(swapRenaming);
    c.supportsExclusiveRenaming = has(exclusiveRenaming);
    c.supportsImmutableFiles = has(immutableFiles);
    c.supportsAccessPermissions = has(accessPermissions);
    // supportsCompression has not been set here; the caller fills it in from the volume.
    return c;
}

std::set<StorageVolume::MountFlag> mountFlagsFromStatvfs(unsigned long flagWord) {
    using Flag = StorageVolume::MountFlag;
    static constexpr std::array<std::pair<unsigned long, Flag>, 6> kBits{{
        {ST_RDONLY, Flag::readOnly},
        {ST_SYNCHRONOUS, Flag::synchronous},
        {ST_NOEXEC, Flag::noExec},
        {ST_NOSUID, Flag::noSuid},
        {ST_NODEV, Flag::noDev},
        {ST_NOATIME, Flag::noAtime},
    }};
    std::set<Flag> flags;
    for (const auto& [bit, flag] : kBits) {
        // Each bit is tested by itself, so a word holding ST_RDONLY and ST_NOSUID gives exactly
        // those two flags, and an empty word gives an empty set.
        if ((flagWord & bit) != 0)
            flags.insert(flag);
    }
    return flags;
}

// Expects one option, not the whole comma-separated list: "rw,usrquota" would not match.
bool isQuotaOption(std::string_view option) {
    static constexpr std::array<std::string_view, 9> kQuotaOptions{
        "quota", "usrquota", "grpquota", "prjquota", "uquota", "gquota", "pquota", "uqnoenforce", "gqnoenforce"};
    // The journaled forms carry a file name after the '=', as in "usrjquota=aquota.user", so only
    // their start can be compared. The rest must match in full, which keeps "noquota" out.
    return contains(kQuotaOptions, option) || option.starts_with("usrjquota=") || option.starts_with("grpjquota=");
}

}  // namespace tolvane::views
