#pragma once
// The private channel between the platform layer and the Brisma decmpfs volume
// (src/volume). Linux has no calls for BSD flags, creation times, clone counts
// or resource-fork streams, so the volume answers them through extended
// attributes with reserved names. The volume never lists these names, and a
// request through them is subject to the kernel's ordinary permission checks
// (read access for a get, write access for a set), but for the one name the
// kernel leaves to the volume (kLookupStatusName).
//
// Both sides run on the same machine, so binary replies use native byte order.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <sys/ioctl.h>

namespace tolvane::platform::protocol {

// The volume mounts as "fuse.<kSubtype>".
inline constexpr std::string_view kSubtype = "brisma";
inline constexpr std::string_view kFilesystemType = "fuse.brisma";

// Every reserved attribute name starts with this prefix, or with it after
// "system." (kSystemChannelPrefix).
inline constexpr std::string_view kChannelPrefix = "com.quillhart.tolvane.volume.";
inline constexpr std::string_view kSystemChannelPrefix = "system.com.quillhart.tolvane.volume.";

[[nodiscard]] constexpr bool isChannelName(std::string_view name) {
    return name.starts_with(kChannelPrefix) || name.starts_with(kSystemChannelPrefix);
}

// get: a StatusReply describing the file (works on symbolic links too).
inline constexpr const char* kStatusName = "com.quillhart.tolvane.volume.status";
// get: a LookupStatusReply, the file's BSD flags and creation time: what a
// stat(2) tells of it on macOS to whoever may look it up. The kernel checks
// no access for a name in the "system." namespace and leaves that to the
// file system, so this answer reaches a caller who may not read the file (a
// folder its owner made unreadable is still known as itself); it tells
// nothing a stat would not.
inline constexpr const char* kLookupStatusName = "system.com.quillhart.tolvane.volume.lookup-status";
// set: a std::uint32_t, the file's new BSD flags.
inline constexpr const char* kFlagsName = "com.quillhart.tolvane.volume.flags";
// set: a TimeValue, the file's new creation time.
inline constexpr const char* kBirthtimeName = "com.quillhart.tolvane.volume.birthtime";
// get: a token (kTokenLength characters) that opens the file's resource fork
// for reading, once, as <mount root>/<kTokenPrefix><token>. ENOATTR when the
// file has no resource fork.
inline constexpr const char* kForkReadName = "com.quillhart.tolvane.volume.fork-read";
// set: a token chosen by the caller (kTokenLength characters from [0-9a-f])
// that opens the file's resource fork for writing, once, the same way. Needs
// write access to the file.
inline constexpr const char* kForkWriteName = "com.quillhart.tolvane.volume.fork-write";
// get: a token naming the file as the source of a clone.
inline constexpr const char* kCloneSourceName = "com.quillhart.tolvane.volume.clone-source";
// set on a directory: "<token>/<name>" makes <name> in it a clone of the
// token's source. Needs write access to the directory; EEXIST if taken.
inline constexpr const char* kCloneName = "com.quillhart.tolvane.volume.clone";

// get: a std::uint32_t, the protocol the volume speaks (kProtocolVersion of
// its build). A volume that predates the question has no such name (ENODATA).
// Whoever changes what a request or a reply of this channel means raises
// kProtocolVersion: an engine and a volume of different builds must not take
// each other's answers for their own.
inline constexpr const char* kProtocolName = "com.quillhart.tolvane.volume.protocol";
// 2: the replacement answers the blocks the file takes (kReplaceIoctl,
// _IOWR), and a descriptor asks the status by kStatusIoctl.
inline constexpr std::uint32_t kProtocolVersion = 2;

// Names at the volume's root that are reserved: the backing directory's
// private folder, and the token entries. They never appear in listings and
// cannot be created by users.
inline constexpr std::string_view kReservedPrefix = ".brisma-volume";
inline constexpr std::string_view kTokenPrefix = ".brisma-volume-token.";
inline constexpr std::size_t kTokenLength = 32;

inline constexpr char kStatusMagic[8] = {'B', 'R', 'I', 'S', 'M', 'A', 'V', '1'};

struct TimeValue {
    std::int64_t sec = 0;
    std::int64_t nsec = 0;
};

// The bits of StatusReply::beingWritten.
inline constexpr std::uint32_t kBeingWritten = 1;
inline constexpr std::uint32_t kOpenForWriting = 2;
inline constexpr std::uint32_t kWorkChangedByAnother = 4;

struct StatusReply {
    char magic[8] = {};
    std::uint32_t flags = 0;
    std::uint32_t cloneCount = 1;  // files sharing the content, itself included
    std::uint32_t hasResourceFork = 0;
    // kBeingWritten while a program has the file open for writing through
    // the volume (from the open to the close, and again from a later write
    // through a descriptor or mapping that outlived the close to the next
    // close or the handle's end): it may be midway through rewriting it.
    // kOpenForWriting while any handle open for writing is left, written
    // through since or not (a descriptor duplicated before its twin was
    // closed, a shared writable mapping, or a release the kernel has not
    // sent yet). kWorkChangedByAnother on a work file that something other
    // than the run that made it has changed, opened for writing or linked:
    // its replacement will refuse it.
    std::uint32_t beingWritten = 0;
    std::uint64_t resourceForkSize = 0;
    TimeValue birthtime;  // {0,0} when unknown
    // The file's last change made through the volume, as the volume counts
    // them (never 0): what a replacement checks the file against. Final for
    // a writer's changes once its close() has returned.
    std::uint64_t change = 0;
};

static_assert(sizeof(StatusReply) == 56);

// Sent on a descriptor open for reading: the StatusReply kStatusName gives.
// The descriptor is all the access it needs, so the kernel sends it on as it
// stands; a get of the attribute makes the kernel check read access first,
// and ask the volume for the file's attributes again whenever it no longer
// trusts them (as after a file's first open, which makes it forget them).
inline constexpr unsigned long kStatusIoctl = _IOR('B', 0x25, StatusReply);

struct LookupStatusReply {
    char magic[8] = {};  // kStatusMagic
    std::uint32_t flags = 0;
    std::uint32_t reserved = 0;
    TimeValue birthtime;  // {0,0} when unknown
};

static_assert(sizeof(LookupStatusReply) == 32);

// The kernel lets a set through the reserved attribute names only with write
// access to the file, but macOS lets the owner of a read-only file change its
// flags and creation time. For that case the same requests also travel as
// ioctls on a descriptor open for reading.
inline constexpr unsigned long kSetFlagsIoctl = _IOW('B', 0x21, std::uint32_t);
inline constexpr unsigned long kSetBirthtimeIoctl = _IOW('B', 0x22, TimeValue);

// Sent as an ioctl on a descriptor of a work file open for writing: renames
// the work file over `name` in the same directory, in one step with the
// checks that make it safe. The file at `name` must still be the one the
// caller examined before it read it (inode, the change of StatusReply, change
// time, size, modification time; ESTALE otherwise), the work file must hold
// only what its run did to it (ESTALE when another process changed it, gave
// it a name, moved it or opened it for writing since the volume made it),
// and no other handle may have it open for writing or mapped shared (EBUSY:
// its writer would go on writing into a file nobody can reach any more). The
// work file's marker attribute (kWorkFileMarkerName) goes in the same step,
// so that no moment leaves an unmarked work file behind. The directory entry
// is on the disk when the call returns.
struct ReplaceRequest {
    std::uint64_t ino = 0;
    std::int64_t size = 0;
    TimeValue mtime;
    TimeValue ctime;
    std::uint64_t change = 0;
    char name[256] = {};  // NUL-terminated
    // Answered: the 512-byte blocks the file takes once replaced, as a stat
    // of it would tell then (-1: not told; a file with a second name by then
    // is not). The kernel has to ask the volume again for what it held of
    // the work file.
    std::int64_t blocksAfter = -1;
};
inline constexpr unsigned long kReplaceIoctl = _IOWR('B', 0x23, ReplaceRequest);
inline constexpr const char* kWorkFileMarkerName = "com.quillhart.tolvane.slimtmp";

// set on a directory: creates the work file named by the value (which must
// end in ".slimtmp") with mode 0600, owned by the caller and carrying the
// marker attribute from the moment its name exists. EEXIST if the name is
// taken. Needs write access to the directory.
inline constexpr const char* kCreateWorkFileName = "com.quillhart.tolvane.volume.create-work";

// Sent as an ioctl on a descriptor of a work file open for writing (one
// carrying kWorkFileMarkerName) that is being given its original's
// metadata, applied whole or not at all: the access and modification times
// and the permission bits go to the file; the flags, the creation time and,
// when decmpfsSize is not 0, the "com.apple.decmpfs" attribute go to its
// record, in one record write. Only the owner or the super-user may send it
// (EPERM); a time out of range, bits beyond 07777, a decmpfsSize beyond the
// buffer, anything but a regular file or a file without the marker give
// EINVAL, a descriptor not open for writing EBADF, a work file another
// process changed ESTALE (as the replacement would). Super-user flags change
// only for the super-user (EPERM), as with kFlagsName; a set-group-ID bit
// for a group the caller is not in is dropped, as chmod(2) drops it.
// The answer is the file's status as a stat of it would now report it (the
// kernel forgets its own copy): what the caller checks next.
// An ioctl rather than an attribute set: the kernel asks the volume for the
// file's status before a set whose permission it checks (the work file's
// first open makes it forget that), and before an ioctl it asks nothing.
inline constexpr std::size_t kWorkDecmpfsMax = 4096;  // an inline compressed form fits
struct WorkStatusAnswer {
    std::int64_t size = 0;
    std::int64_t blocks = 0;  // 512-byte units: those of the compressed form
    TimeValue atime;
    TimeValue mtime;
};
struct WorkMetadataRequest {
    TimeValue atime;
    TimeValue mtime;
    TimeValue birthtime;
    std::uint32_t mode = 0;
    std::uint32_t flags = 0;
    std::uint32_t decmpfsSize = 0;
    std::uint32_t reserved = 0;
    WorkStatusAnswer answer;  // filled in by the volume; all it sends back
    char decmpfs[kWorkDecmpfsMax] = {};
};
static_assert(sizeof(WorkMetadataRequest) == 112 + kWorkDecmpfsMax);
inline constexpr unsigned long kWorkMetadataIoctl = _IOWR('B', 0x24, WorkMetadataRequest);

}  // namespace tolvane::platform::protocol
