#pragma once
// The platform layer's side of the volume channel (VolumeProtocol.h): asks a
// Brisma decmpfs volume about one file and opens the reserved token entries.
// A file is addressed by path (following a final symbolic link or not) or by
// an open descriptor. Functions return false / -1 with errno set.

#include "platform/StatusCache.h"
#include "platform/VolumeProtocol.h"

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace tolvane::platform::detail {

// Where a file is: a path, or a descriptor when path is null.
struct FileRef {
    const char* path = nullptr;
    int fd = -1;
    bool follow = true;
};

ssize_t refGetxattr(const FileRef& ref, const char* name, void* value, std::size_t size);
int refSetxattr(const FileRef& ref, const char* name, const void* value, std::size_t size, int flags);
int refRemovexattr(const FileRef& ref, const char* name);
ssize_t refListxattr(const FileRef& ref, char* list, std::size_t size);
int refStat(const FileRef& ref, struct stat* st);
// The file's device, inode and change time for keeping replies apart, never
// a status to report. A FUSE file system's cached attributes count as stale
// after every read of the file (its access time) and every attribute change,
// and a full stat then asks the volume: by name only the change time is
// asked for, which a read leaves valid; by descriptor only device and inode
// count, and the kernel's copy is taken as it is (the change time it gives
// may then be behind, which makes a later lookup by name ask again).
int refKey(const FileRef& ref, StatusKey* key);
// Whether the file is on a device that has answered as a Brisma volume in
// this thread's StatusScope (false outside one).
bool onKnownVolume(const FileRef& ref);

// The file's status from the volume. False with errno ENOTSUP when the file
// is not on a Brisma volume; other errno values are the call's (ENOENT...).
// Inside a StatusScope a reply kept for the file is used instead of asking.
bool queryStatus(const FileRef& ref, protocol::StatusReply* out);
// The same for a file whose key the caller has just taken.
bool queryStatusOf(const FileRef& ref, const StatusKey& key, protocol::StatusReply* out);
// The file's flags and creation time alone, which the volume tells also a
// caller who may not read the file (whom queryStatus fails with EACCES).
// Never kept in a StatusScope. Fails as queryStatus.
bool queryLookupStatus(const FileRef& ref, protocol::LookupStatusReply* out);

// Whether `dev` is mounted as a Brisma volume; if so and `root` is given, the
// path of that mount's root.
bool isVolumeDevice(dev_t dev, std::string* root);

// Opens the resource fork of the file `ref` as a stream (see Platform.h).
int openFork(const FileRef& ref, int flags);

}  // namespace tolvane::platform::detail
