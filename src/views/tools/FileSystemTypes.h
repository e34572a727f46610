#pragma once
// What Linux file-system types are and offer, in one place.

#include "views/tools/StorageVolume.h"

#include <set>
#include <string_view>

namespace tolvane::views {

// Kernel pseudo file systems (proc, sysfs, cgroup, devpts, autofs...): never
// a volume a user stores files on.
[[nodiscard]] bool isPseudoFileSystem(std::string_view type);

// File systems whose data lives on another machine (nfs*, cifs, smb3,
// fuse.sshfs...).
[[nodiscard]] bool isNetworkFileSystem(std::string_view type);

// Whether the type keeps a journal when mounted: xfs always, ext3 and ext4
// only with a running jbd2 journal (they may be mounted without one).
[[nodiscard]] bool isJournalingType(std::string_view type, bool hasJbd2Journal);

// The capabilities Linux and a file system of this type really offer;
// supportsCompression is not among them (only the volume itself can say), and
// every flag of an unknown type is false. isJournaling as given. A probe of
// the mounted volume overrides supportsImmutableFiles (see MountProbe).
[[nodiscard]] StorageVolume::Capabilities capabilitiesForType(std::string_view type, bool isJournaling);

// The mount flags of a statvfs() f_flag word (ST_RDONLY, ST_NOSUID, ST_NODEV,
// ST_NOEXEC, ST_SYNCHRONOUS, ST_NOATIME); other bits are ignored.
[[nodiscard]] std::set<StorageVolume::MountFlag> mountFlagsFromStatvfs(unsigned long flagWord);

// Whether a mount option turns disk quotas on (usrquota, grpjquota=...).
[[nodiscard]] bool isQuotaOption(std::string_view option);

}  // namespace tolvane::views
