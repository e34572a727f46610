#pragma once
// The macOS file-system calls the engine is written against, provided on Linux.
//
// On a Brisma decmpfs volume (our FUSE program, src/volume) every call has the
// macOS meaning: BSD flags, creation time, clone reference counts, the
// compression attributes with their XATTR_SHOWCOMPRESSION visibility rules and
// resource forks of any length. On any other volume the calls fall through to
// Linux: flags read as 0, and setting UF_COMPRESSED or a "com.apple.*"
// compression attribute fails with ENOTSUP, as on a macOS volume without
// decmpfs support.
//
// Conventions follow libc: 0 (or a size) on success, -1 with errno set on
// failure. errno values are Linux's (ENOTSUP == EOPNOTSUPP == 95, ENOATTR is
// ENODATA 61, EWOULDBLOCK 11). All functions are thread-safe.

#include <sys/types.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace tolvane::platform {

#ifndef ENOATTR
inline constexpr int kENOATTR = ENODATA;
#else
inline constexpr int kENOATTR = ENOATTR;
#endif

// BSD file flags (values of macOS <sys/stat.h>).
inline constexpr std::uint32_t UF_NODUMP = 0x00000001;
inline constexpr std::uint32_t UF_IMMUTABLE = 0x00000002;
inline constexpr std::uint32_t UF_APPEND = 0x00000004;
inline constexpr std::uint32_t UF_OPAQUE = 0x00000008;
inline constexpr std::uint32_t UF_COMPRESSED = 0x00000020;
inline constexpr std::uint32_t UF_TRACKED = 0x00000040;
inline constexpr std::uint32_t UF_DATAVAULT = 0x00000080;
inline constexpr std::uint32_t UF_HIDDEN = 0x00008000;
inline constexpr std::uint32_t UF_SETTABLE = 0x0000ffff;
inline constexpr std::uint32_t SF_ARCHIVED = 0x00010000;
inline constexpr std::uint32_t SF_IMMUTABLE = 0x00020000;
inline constexpr std::uint32_t SF_APPEND = 0x00040000;
inline constexpr std::uint32_t SF_RESTRICTED = 0x00080000;
inline constexpr std::uint32_t SF_NOUNLINK = 0x00100000;
inline constexpr std::uint32_t SF_SETTABLE = 0x3fff0000;

// Extended-attribute options (values of macOS <sys/xattr.h>).
inline constexpr int XATTR_NOFOLLOW = 0x0001;
inline constexpr int XATTR_CREATE = 0x0002;
inline constexpr int XATTR_REPLACE = 0x0004;
inline constexpr int XATTR_SHOWCOMPRESSION = 0x0020;

inline constexpr const char* kDecmpfsXattr = "com.apple.decmpfs";
inline constexpr const char* kResourceForkXattr = "com.apple.ResourceFork";

// What macOS lstat() reports. blocks counts 512-byte units; on a decmpfs
// volume a compressed file reports the blocks of its compressed form.
struct FileStatus {
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
    nlink_t nlink = 0;
    uid_t uid = 0;
    gid_t gid = 0;
    off_t size = 0;
    blkcnt_t blocks = 0;
    timespec atime{};
    timespec mtime{};
    timespec ctime{};
    timespec birthtime{};  // creation time; {0,0} where the volume has none
    std::uint32_t flags = 0;
    // On a Brisma volume, the file's last change made through it as the
    // volume counts them (0 elsewhere): unlike a size or a time, no writer
    // can put it back.
    std::uint64_t change = 0;
    // On a Brisma volume, whether a program has the file open for writing
    // through it (false elsewhere): its content may be midway through a
    // rewrite.
    bool beingWritten = false;
    // On a Brisma volume, whether any handle open for writing is left on the
    // file (false elsewhere), written through since its changes were last
    // counted or not: while one is, the content may still change.
    bool openForWriting = false;
    // On a Brisma volume, whether a work file was changed, opened for
    // writing or linked by anything but the run that made it (false
    // elsewhere): what it holds is not that run's alone.
    bool workChangedByAnother = false;
};

int lstat(const char* path, FileStatus* out);  // never follows a final symbolic link
int stat(const char* path, FileStatus* out);
int fstat(int fd, FileStatus* out);
// The same, with the times and size as the kernel holds them: only the
// volume's own status is asked for (a read through a volume makes the
// kernel ask the volume for all of them at the next fstat otherwise).
int fstatHeld(int fd, FileStatus* out);

// Extended attributes with macOS names and semantics. `position` is only
// meaningful for "com.apple.ResourceFork" (an offset into the fork); values of
// any length are supported there. Without XATTR_SHOWCOMPRESSION the two
// compression attributes of a UF_COMPRESSED file are invisible (ENOATTR,
// and absent from listings). A null `value` asks for the size. Listings never
// name the POSIX ACL attributes (system.posix_acl_*): the ACL calls below
// carry the ACL, as on macOS. Names of the volume's private channel
// ("com.quillhart.tolvane.volume.*") are never listed nor reachable here.
ssize_t getxattr(const char* path, const char* name, void* value, std::size_t size, std::uint32_t position,
                 int options);
ssize_t fgetxattr(int fd, const char* name, void* value, std::size_t size, std::uint32_t position, int options);
int setxattr(const char* path, const char* name, const void* value, std::size_t size, std::uint32_t position,
             int options);
int fsetxattr(int fd, const char* name, const void* value, std::size_t size, std::uint32_t position, int options);
int removexattr(const char* path, const char* name, int options);
int fremovexattr(int fd, const char* name, int options);
ssize_t listxattr(const char* path, char* namebuf, std::size_t size, int options);
ssize_t flistxattr(int fd, char* namebuf, std::size_t size, int options);
// The same, and *namesAcl tells whether the file system's own listing named
// an access ACL (which the listing above never names): without one the file
// has no ACL beyond its mode, and aclGetFile need not be asked.
ssize_t listxattrNotingAcl(const char* path, char* namebuf, std::size_t size, int options, bool* namesAcl);
ssize_t flistxattrNotingAcl(int fd, char* namebuf, std::size_t size, int options, bool* namesAcl);

// BSD flags. chflags follows a final symbolic link, lchflags does not.
// Super-user flags (SF_*) may be changed only by root: others get EPERM.
// Only the owner (or root) changes flags, with or without write access.
// Off a decmpfs volume no flag can be stored: setting any fails with ENOTSUP,
// clearing them all succeeds.
int chflags(const char* path, std::uint32_t flags);
int lchflags(const char* path, std::uint32_t flags);
int fchflags(int fd, std::uint32_t flags);

// Creation time (setattrlist with ATTR_CMN_CRTIME).
int setCreationTime(const char* path, const timespec& birthtime, bool followLinks);
int fsetCreationTime(int fd, const timespec& birthtime);

// Clone reference count (getattrlist ATTR_CMNEXT_CLONE_REFCNT): the number of
// files sharing the file's content, itself included (1 when not shared).
// Sets *supported to false where the volume does not report counts (then
// *count is 1). Never follows a final symbolic link.
int cloneReferenceCount(const char* path, std::uint32_t* count, bool* supported);
// clonefile(): creates `destination` (which must not exist) sharing the
// content of `source` until either is written. ENOTSUP off a decmpfs volume.
int clonefile(const char* source, const char* destination);

// The extended ACL: POSIX access ACLs stand in for it. An ACL is opaque text
// (acl_to_text form); an empty string means the file has no ACL beyond its mode.
int aclGetFile(const char* path, char* text, std::size_t size, std::size_t* length);
int aclSetFile(const char* path, const char* text);
int aclSetFd(int fd, const char* text);

// Opens the resource fork of the file open at `fd` as a stream (what macOS
// opens as "<file>/..namedfork/rsrc"). `flags` are open(2) flags: O_RDONLY,
// or O_WRONLY|O_CREAT|O_TRUNC to write a new fork. Returns a descriptor
// (O_CLOEXEC) readable/writable at any offset, or -1 with errno (ENOATTR when
// reading a file without a fork, ENOTSUP off a decmpfs volume). A fork opened
// for writing replaces the old one when the descriptor is closed (before
// close() returns); until then readers see the old fork.
int openResourceFork(int fd, int flags);
int openResourceForkPath(const char* path, int flags);

// Work files on a Brisma volume. createMarkedWorkFile makes `name` (ending in
// ".slimtmp") in the directory open at `dirFd` (O_PATH is fine), mode 0600,
// owned by the caller and carrying the work-file marker from the moment the
// name exists; EEXIST when the name is taken. replaceWithWorkFile renames the
// work file open for writing at `workFd` over `name` in its directory, and
// drops its marker, in one step, only if `name` is still the file `expected`
// describes (inode, change, change time, size, modification time; else
// ESTALE: `expected` must be taken before the file is read) and no other
// handle has it open for writing or mapped shared (else EBUSY); the
// directory entry is on the disk when it returns. Both fail with ENOTSUP
// off a Brisma volume. `blocksAfter`, if given, is told the 512-byte blocks
// the file takes once replaced (-1: not known).
int createMarkedWorkFile(int dirFd, const char* name);
int replaceWithWorkFile(int workFd, const char* name, const FileStatus& expected,
                        std::int64_t* blocksAfter = nullptr);
// Gives the work file open for writing at `workFd` its access and
// modification times, creation time, permission bits (07777) and BSD flags,
// and, when `decmpfsSize` is not 0, the "com.apple.decmpfs" attribute
// `decmpfs` (E2BIG beyond protocol::kWorkDecmpfsMax bytes), in one step: all
// of them or none. EINVAL for a value out of range or a file without the
// work-file marker, EBADF for a descriptor not open for writing, EPERM for a
// caller who is neither the owner nor the super-user or who changes
// super-user flags without being the latter; ENOTSUP off a Brisma volume.
struct WorkFileMetadata {
    timespec atime{};
    timespec mtime{};
    timespec birthtime{};
    mode_t mode = 0;
    std::uint32_t flags = 0;
};
// `after`, when given, receives the file's size, blocks and times as a stat
// would report them once the step is done.
int setWorkFileMetadata(int workFd, const WorkFileMetadata& metadata, const void* decmpfs = nullptr,
                        std::size_t decmpfsSize = 0, struct stat* after = nullptr);

// Whether the Brisma volume holding the file open at `fd` speaks this build's
// protocol (protocol::kProtocolVersion), asked once the file is known to be
// on one: `dev` is its device as this layer's lstat of it gave it in the
// current StatusScope, and a device that did not answer as a Brisma volume
// there is not asked. A volume that answered this build's protocol is not
// asked again by this process. 0 when the protocols agree or the file is on
// no Brisma volume; -1 with errno EPROTO when the volume is of another build
// (an older one does not know the question), `mountPoint` then receiving
// where it is mounted (empty when no mount tells any more); other errno
// values are the question's own.
int checkVolumeProtocol(int fd, dev_t dev, std::string* mountPoint);
// Where the Brisma volume holding the file open at `fd` is mounted; -1 with
// errno ENOTSUP when the file is on none.
int volumeMountPoint(int fd, std::string* mountPoint);

// Whether the volume holding `path` offers transparent compression (is a
// Brisma decmpfs volume, identified by the volume itself, not by its name).
bool supportsTransparentCompression(const char* path);

}  // namespace tolvane::platform
