/*
 * Offers file calls with macOS semantics on Linux: status with flags and birth time, attributes
 * with positions, resource forks, clones and ACLs. Ordinary system calls do the general part; what
 * only a Brisma volume knows is asked of it through reserved attribute names and ioctls. For
 * status, attributes and flags, the path and descriptor variants wrap their argument in a FileRef
 * and share one function. Errors are returned as -1 with errno, so helpers that make calls of
 * their own save and restore it. Changes made here also update or drop the statuses a StatusScope
 * keeps, or later reads would show old values.
 */
#include "platform/Platform.h"

#include "platform/VolumeClient.h"

#include <acl/libacl.h>
#include <algorithm>
#include <functional>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/acl.h>
#include <sys/sysmacros.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace tolvane::platform {
namespace {

using detail::FileRef;
namespace protocol = platform::protocol;

// Linux moves at most this much through one attribute call.
constexpr std::size_t kKernelXattrMax = 65536;

// These names carry the exchange with the volume and are no attributes of the file: callers get
// kENOATTR on reading them, EPERM on setting or removing them, and no mention of them in listings.
bool isChannelName(const char* name) {
    return protocol::isChannelName(name);
}

bool isCompressionName(const char* name) {
    return std::strcmp(name, kDecmpfsXattr) == 0 || std::strcmp(name, kResourceForkXattr) == 0;
}

bool isResourceForkName(const char* name) {
    return std::strcmp(name, kResourceForkXattr) == 0;
}

// The unqualified constants are this layer's option bits, the ones with :: the kernel's. The
// options must not be handed on as they are; bits without a kernel counterpart, such as
// XATTR_NOFOLLOW, are dropped here.
int linuxXattrFlags(int options) {
    int flags = 0;
    if ((options & XATTR_CREATE) != 0)
        flags |= ::XATTR_CREATE;
    if ((options & XATTR_REPLACE) != 0)
        flags |= ::XATTR_REPLACE;
    return flags;
}

int fail(int err) {
    errno = err;
    return -1;
}

// Covers only what statx delivers. The birth time keeps its default where the filesystem reports
// none, and the flags and the volume's own fields are added by statRef.
void fillStatus(const struct statx& sx, FileStatus* out) {
    *out = FileStatus{};
    out->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    out->ino = sx.stx_ino;
    out->mode = sx.stx_mode;
    out->nlink = sx.stx_nlink;
    out->uid = sx.stx_uid;
    out->gid = sx.stx_gid;
    out->size = static_cast<off_t>(sx.stx_size);
    out->blocks = static_cast<blkcnt_t>(sx.stx_blocks);
    out->atime = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
    out->mtime = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    out->ctime = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
    if ((sx.stx_mask & STATX_BTIME) != 0)
        out->birthtime = {sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec};
}

// After a change made through this layer, what a StatusScope keeps of the
// file follows it: `change` applied, or (without one) dropped.
void afterStatusChange(const FileRef& ref, const std::function<void(protocol::StatusReply&)>& change) {
    if (!detail::statusScopeActive())
        return;
    const int saved = errno;
    detail::StatusKey key;
    // Without a key the changed file cannot be told apart from the others kept, so all of them are
    // given up.
    if (detail::refKey(ref, &key) != 0) {
        detail::dropAllStatus();
    } else if (change) {
        detail::changeStatus(key, change);
    } else {
        detail::dropStatus(key.dev, key.ino);
    }
    errno = saved;
}

// `sync`: AT_STATX_DONT_SYNC takes what the kernel holds of the file.
int statRef(const FileRef& ref, FileStatus* out, int sync = 0) {
    struct statx sx {};
    int rc;
    if (ref.path != nullptr) {
        rc = ::statx(AT_FDCWD, ref.path, (ref.follow ? 0 : AT_SYMLINK_NOFOLLOW) | sync, STATX_BASIC_STATS | STATX_BTIME,
                     &sx);
    } else {
        rc = ::statx(ref.fd, "", AT_EMPTY_PATH | sync, STATX_BASIC_STATS | STATX_BTIME, &sx);
    }
    if (rc != 0)
        return -1;
    fillStatus(sx, out);
    protocol::StatusReply reply;
    // The key includes the ctime just read, which ties the volume's reply to this state of the
    // file and not only to its inode number.
    const detail::StatusKey key{out->dev, out->ino, out->ctime};
    protocol::LookupStatusReply lookup;
    // Three outcomes: a full reply fills everything; on EACCES the smaller lookup reply still
    // gives flags and birth time; in any other case, such as a file on another filesystem, the
    // statx result stands alone and the call succeeds.
    if (detail::queryStatusOf(ref, key, &reply)) {
        lookup.flags = reply.flags;
        lookup.birthtime = reply.birthtime;
        out->change = reply.change;
        out->beingWritten = (reply.beingWritten & protocol::kBeingWritten) != 0;
        // Being written implies being open for writing, so the second field is set even when the
        // volume sends only the first bit.
        out->openForWriting = out->beingWritten || (reply.beingWritten & protocol::kOpenForWriting) != 0;
        out->workChangedByAnother = (reply.beingWritten & protocol::kWorkChangedByAnother) != 0;
    } else if (errno != EACCES || !detail::queryLookupStatus(ref, &lookup)) {
        return 0;
    }
    // A stat needs no read access: what a caller who may not read the file
    // (a folder made unreadable by its owner) may know comes without it.
    out->flags = lookup.flags;
    // A birth time of 0 seconds and 0 nanoseconds counts as absent and leaves the one from statx
    // in place.
    if (lookup.birthtime.sec != 0 || lookup.birthtime.nsec != 0) {
        out->birthtime = {static_cast<time_t>(lookup.birthtime.sec), static_cast<long>(lookup.birthtime.nsec)};
    }
    return 0;
}

// Whether the compression attributes of `ref` are hidden from a caller that
// did not pass XATTR_SHOWCOMPRESSION: they are on a UF_COMPRESSED file.
bool compressionHidden(const FileRef& ref, int options) {
    // A volume that cannot be asked counts as not hiding anything. errno is put back because
    // callers use this in the middle of an operation whose own result they report.
    if ((options & XATTR_SHOWCOMPRESSION) != 0)
        return false;
    const int saved = errno;
    protocol::StatusReply reply;
    const bool hidden = detail::queryStatus(ref, &reply) && (reply.flags & UF_COMPRESSED) != 0;
    errno = saved;
    return hidden;
}

ssize_t readFork(const FileRef& ref, const protocol::StatusReply& status, void* value, std::size_t size,
                 std::uint32_t position) {
    // The order matters: a missing fork is an error even for a pure size question, which is asked
    // with a null value and answered from the status without opening the fork.
    if (status.hasResourceFork == 0)
        return fail(kENOATTR);
    if (value == nullptr)
        return static_cast<ssize_t>(status.resourceForkSize);
    // One attribute call is enough only for a whole fork of at most 65536 bytes that fits the
    // buffer. The kernel answers a buffer that is too small with ERANGE, while a fork read returns
    // what fits: 1000 bytes asked of a 50000-byte fork go through the stream and give the first
    // 1000.
    if (position == 0 && status.resourceForkSize <= kKernelXattrMax && size >= status.resourceForkSize) {
        return detail::refGetxattr(ref, kResourceForkXattr, value, size);
    }
    const int fd = detail::openFork(ref, O_RDONLY);
    if (fd < 0)
        return -1;
    std::size_t done = 0;
    auto* bytes = static_cast<char*>(value);
    // pread may deliver less than asked, so the loop runs until the buffer is full or the fork
    // ends. A position at or beyond the end therefore returns 0, not an error.
    while (done < size) {
        const ssize_t n = ::pread(fd, bytes + done, size - done, static_cast<off_t>(position + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // Saved before close, which may set errno itself.
            const int err = errno;
            ::close(fd);
            return fail(err);
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return static_cast<ssize_t>(done);
}

ssize_t getxattrRef(const FileRef& ref, const char* name, void* value, std::size_t size, std::uint32_t position,
                    int options) {
    if (isChannelName(name))
        return fail(kENOATTR);
    // A resource fork needs the status in any case, for its size. The other compression attribute
    // needs it only when it might have to be hidden; with XATTR_SHOWCOMPRESSION it goes straight
    // to the plain call at the end.
    if (isCompressionName(name) && (isResourceForkName(name) || (options & XATTR_SHOWCOMPRESSION) == 0)) {
        // One question to the volume serves both the visibility rule and the
        // fork's size.
        protocol::StatusReply status;
        const bool known = detail::queryStatus(ref, &status);
        const int queryError = errno;
        // A hidden attribute is reported as absent, with the same error as one that does not
        // exist.
        if (known && (options & XATTR_SHOWCOMPRESSION) == 0 && (status.flags & UF_COMPRESSED) != 0)
            return fail(kENOATTR);
        if (isResourceForkName(name)) {
            if (known)
                return readFork(ref, status, value, size, position);
            // ENOTSUP means the file is not on a Brisma volume; there the fork name is an ordinary
            // attribute and is read as one below. Other errors are real and are returned.
            if (queryError != ENOTSUP)
                return fail(queryError);
        }
    }
    // Only a fork on a volume can be read from an offset; ordinary attributes are read whole.
    if (position != 0)
        return fail(EINVAL);
    // With a null value the size is forced to 0, which makes the kernel return the attribute's
    // length whatever size the caller passed.
    return detail::refGetxattr(ref, name, value, value == nullptr ? 0 : size);
}

int writeFork(const FileRef& ref, const protocol::StatusReply& status, const void* value, std::size_t size,
              std::uint32_t position, int options) {
    // Tested here because the stream path below has no create or replace flags of its own; the
    // attribute path passes them to the kernel as well.
    if ((options & XATTR_CREATE) != 0 && status.hasResourceFork != 0)
        return fail(EEXIST);
    if ((options & XATTR_REPLACE) != 0 && status.hasResourceFork == 0)
        return fail(kENOATTR);
    if (position == 0 && size <= kKernelXattrMax) {
        return detail::refSetxattr(ref, kResourceForkXattr, value, size, linuxXattrFlags(options));
    }
    // A write from position 0 replaces the whole fork, so the old content is cut off; a later
    // position must keep what comes before it. A fork of 100000 bytes can thus be set in two
    // calls: 65536 bytes at 0 through the attribute call, then 34464 at 65536 through the stream.
    const int fd = detail::openFork(ref, O_WRONLY | (position == 0 ? O_TRUNC : 0));
    if (fd < 0)
        return -1;
    std::size_t done = 0;
    const auto* bytes = static_cast<const char*>(value);
    while (done < size) {
        const ssize_t n = ::pwrite(fd, bytes + done, size - done, static_cast<off_t>(position + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            ::close(fd);
            return fail(err);
        }
        done += static_cast<std::size_t>(n);
    }
    // Unlike after reading, the result of close counts here: a filesystem may report a failed
    // write only then.
    if (::close(fd) != 0)
        return -1;
    return 0;
}

int setxattrRef(const FileRef& ref, const char* name, const void* value, std::size_t size, std::uint32_t position,
                int options) {
    if (isChannelName(name))
        return fail(EPERM);
    if (isCompressionName(name)) {
        // Only a Brisma volume gives these attributes their meaning; anywhere
        // else storing them would leave a file that no reader decompresses.
        // The reply itself matters only to a fork set that must create or
        // replace.
        protocol::StatusReply status;
        const bool needsReply = isResourceForkName(name) && (options & (XATTR_CREATE | XATTR_REPLACE)) != 0;
        // On a volume already known the question is saved unless the reply is needed. Elsewhere
        // the question is itself the test: its failure refuses the attribute, and its errno is
        // what the caller sees.
        if ((needsReply || !detail::onKnownVolume(ref)) && !detail::queryStatus(ref, &status))
            return -1;
        if (isResourceForkName(name)) {
            const int rc = writeFork(ref, status, value, size, position, options);
            // A small write from position 0 leaves a fork of exactly `size` bytes, so a kept
            // status can be corrected in place. After a streamed write the kept status is dropped
            // and has to be asked for again.
            if (rc == 0 && position == 0 && size <= kKernelXattrMax) {
                afterStatusChange(ref, [size](protocol::StatusReply& reply) {
                    reply.hasResourceFork = 1;
                    reply.resourceForkSize = size;
                });
            } else if (rc == 0) {
                afterStatusChange(ref, {});
            }
            return rc;
        }
    }
    if (position != 0)
        return fail(EINVAL);
    return detail::refSetxattr(ref, name, value, size, linuxXattrFlags(options));
}

int removexattrRef(const FileRef& ref, const char* name, int options) {
    if (isChannelName(name))
        return fail(EPERM);
    // What a read reports as absent cannot be removed either: a caller must pass
    // XATTR_SHOWCOMPRESSION to take these attributes off a compressed file.
    if (isCompressionName(name) && compressionHidden(ref, options))
        return fail(kENOATTR);
    const int rc = detail::refRemovexattr(ref, name);
    if (rc == 0 && isResourceForkName(name))
        afterStatusChange(ref, {});
    return rc;
}

ssize_t listxattrRef(const FileRef& ref, char* namebuf, std::size_t size, int options, bool* namesAcl = nullptr) {
    // Most files have few attributes or none: one call with room for a few
    // names usually answers, where asking for the size first would cost
    // another round trip on a volume.
    std::vector<char> names(1024);
    ssize_t got = detail::refListxattr(ref, names.data(), names.size());
    // Runs only when the first buffer was too small: ask for the size, then for the names, and
    // start over if the list grew in between. A size of 0 ends the loop directly, because a
    // listing call with size 0 would only ask for the size again.
    while (got < 0) {
        if (errno != ERANGE)
            return -1;
        const ssize_t needed = detail::refListxattr(ref, nullptr, 0);
        if (needed < 0)
            return -1;
        names.resize(static_cast<std::size_t>(needed));
        got = needed == 0 ? 0 : detail::refListxattr(ref, names.data(), names.size());
        // ERANGE again: the list grew in between, ask again
    }
    names.resize(static_cast<std::size_t>(got));
    if (namesAcl != nullptr) {
        *namesAcl = false;
        // Done on the raw list, since the ACL names are filtered out further down. Names are
        // separated by NUL: in "a\0bc\0" the first runs from 0 to 1, the second from 2 to 4, and
        // start = 5 ends the loop.
        for (std::size_t start = 0; start < names.size();) {
            const std::size_t end =
                std::find(names.begin() + static_cast<std::ptrdiff_t>(start), names.end(), '\0') - names.begin();
            if (std::string_view(names.data() + start, end - start) == "system.posix_acl_access")
                *namesAcl = true;
            start = end + 1;
        }
    }
    const bool hideCompression = compressionHidden(ref, options);
    std::vector<char> kept;
    kept.reserve(names.size() + 64);
    // A volume leaves the compression attributes of a compressed file out of
    // its listings; XATTR_SHOWCOMPRESSION brings them back.
    if ((options & XATTR_SHOWCOMPRESSION) != 0) {
        const int saved = errno;
        protocol::StatusReply status;
        if (detail::queryStatus(ref, &status) && (status.flags & UF_COMPRESSED) != 0) {
            const auto add = [&](const char* name) { kept.insert(kept.end(), name, name + std::strlen(name) + 1); };
            // A null buffer only asks whether the attribute exists; its value is not transferred.
            if (detail::refGetxattr(ref, kDecmpfsXattr, nullptr, 0) >= 0)
                add(kDecmpfsXattr);
            if (status.hasResourceFork != 0)
                add(kResourceForkXattr);
        }
        errno = saved;
    }
    // Non-empty at this point means the compression names were added above; should the listing
    // contain them too, they are skipped so that none appears twice.
    const bool shownCompression = !kept.empty();
    for (std::size_t start = 0; start < names.size();) {
        const std::size_t end =
            std::find(names.begin() + static_cast<std::ptrdiff_t>(start), names.end(), '\0') - names.begin();
        const std::string name(names.data() + start, end - start);
        start = end + 1;
        // The ACL travels through the ACL calls, as on macOS, never as an attribute.
        if (name.empty() || isChannelName(name.c_str()) || name.starts_with("system.posix_acl_"))
            continue;
        if (hideCompression && isCompressionName(name.c_str()))
            continue;
        if (shownCompression && isCompressionName(name.c_str()))
            continue;  // added above
        kept.insert(kept.end(), name.begin(), name.end());
        kept.push_back('\0');
    }
    // The size question is answered after filtering, so it gives the length the caller will really
    // receive and not the kernel's. The same length decides about ERANGE below.
    if (namebuf == nullptr)
        return static_cast<ssize_t>(kept.size());
    if (size < kept.size())
        return fail(ERANGE);
    if (!kept.empty())
        std::memcpy(namebuf, kept.data(), kept.size());
    return static_cast<ssize_t>(kept.size());
}

// Sets a channel value; where the kernel refuses the attribute call for want
// of write access, repeats it as an ioctl on a descriptor open for reading
// (the volume then checks ownership as macOS does).
int setChannelValue(const FileRef& ref, const char* name, unsigned long request, const void* value, std::size_t size) {
    if (detail::refSetxattr(ref, name, value, size, 0) == 0)
        return 0;
    // Only a refusal for want of access is worth a second way; any other error is final.
    if (errno != EACCES)
        return -1;
    int fd = ref.fd;
    if (ref.path != nullptr) {
        // O_NONBLOCK keeps the open from waiting on a FIFO without a writer, and O_NOCTTY keeps a
        // terminal from becoming the controlling one. If the open fails, the first refusal,
        // EACCES, is what is reported.
        fd = ::open(ref.path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (ref.follow ? 0 : O_NOFOLLOW));
        if (fd < 0)
            return fail(EACCES);
    }
    const int rc = ::ioctl(fd, request, value);
    const int err = errno;
    if (ref.path != nullptr)
        ::close(fd);
    // ENOTTY comes from a file that does not know the request, EBADF from a descriptor such as one
    // opened with O_PATH. Neither says anything about the caller's request, so the original EACCES
    // is returned instead.
    if (rc != 0)
        return fail(err == ENOTTY || err == EBADF ? EACCES : err);
    return 0;
}

int chflagsRef(const FileRef& ref, std::uint32_t flags) {
    protocol::StatusReply status;
    if (!detail::onKnownVolume(ref) && !detail::queryStatus(ref, &status)) {
        if (errno != ENOTSUP)
            return -1;
        // Elsewhere no flag can be stored; clearing them all is a no-op.
        struct stat st {};
        // The stat makes a missing file an error even when there is nothing to clear.
        if (detail::refStat(ref, &st) != 0)
            return -1;
        return flags == 0 ? 0 : fail(ENOTSUP);
    }
    const int rc = setChannelValue(ref, protocol::kFlagsName, protocol::kSetFlagsIoctl, &flags, sizeof flags);
    if (rc == 0)
        afterStatusChange(ref, [flags](protocol::StatusReply& reply) { reply.flags = flags; });
    return rc;
}

int setBirthtimeRef(const FileRef& ref, const timespec& birthtime) {
    protocol::StatusReply status;
    // Unlike with flags, no value counts as a no-op outside a volume: the error of the failed
    // question is returned as it is.
    if (!detail::onKnownVolume(ref) && !detail::queryStatus(ref, &status))
        return -1;
    const protocol::TimeValue value{birthtime.tv_sec, birthtime.tv_nsec};
    const int rc = setChannelValue(ref, protocol::kBirthtimeName, protocol::kSetBirthtimeIoctl, &value, sizeof value);
    if (rc == 0)
        afterStatusChange(ref, [value](protocol::StatusReply& reply) { reply.birthtime = value; });
    return rc;
}

int openForkRef(const FileRef& ref, int flags) {
    protocol::StatusReply status;
    if (!detail::queryStatus(ref, &status))
        return -1;
    // O_RDONLY is 0 and cannot be tested as a bit, hence the mask. Reading a fork that does not
    // exist fails here with kENOATTR, before anything is opened.
    if ((flags & O_ACCMODE) == O_RDONLY && status.hasResourceFork == 0)
        return fail(kENOATTR);
    if ((flags & O_ACCMODE) != O_RDONLY && detail::statusScopeActive()) {
        // The fork changes when the stream is closed, out of this layer's sight.
        detail::StatusKey key;
        // The caller writes through the returned descriptor at times unknown here, so dropping the
        // status once would not do: it could be kept again before the last write.
        if (detail::refKey(ref, &key) == 0) {
            detail::neverKeepStatus(key.dev, key.ino);
        } else {
            detail::dropAllStatus();
        }
    }
    return detail::openFork(ref, flags);
}

int setAcl(const char* path, int fd, const char* text) {
    acl_t acl = nullptr;
    // Without text the ACL is built from the file's own mode bits. Setting it removes named users
    // and groups and leaves the owner, group and other entries.
    if (text == nullptr || *text == '\0') {
        struct stat st {};
        if ((path != nullptr ? ::stat(path, &st) : ::fstat(fd, &st)) != 0)
            return -1;
        acl = ::acl_from_mode(st.st_mode);
    } else {
        acl = ::acl_from_text(text);
    }
    if (acl == nullptr)
        return fail(errno == 0 ? EINVAL : errno);
    const int rc = path != nullptr ? ::acl_set_file(path, ACL_TYPE_ACCESS, acl) : ::acl_set_fd(fd, acl);
    // Kept across acl_free, so the caller sees the error of the set call.
    const int err = errno;
    ::acl_free(acl);
    errno = err;
    return rc;
}

FileRef pathRef(const char* path, bool follow) {
    return FileRef{path, -1, follow};
}
FileRef fdRef(int fd) {
    return FileRef{nullptr, fd, true};
}
bool follows(int options) {
    return (options & XATTR_NOFOLLOW) == 0;
}

}  // namespace

int lstat(const char* path, FileStatus* out) {
    return statRef(pathRef(path, false), out);
}
int stat(const char* path, FileStatus* out) {
    return statRef(pathRef(path, true), out);
}
int fstat(int fd, FileStatus* out) {
    return statRef(fdRef(fd), out);
}
int fstatHeld(int fd, FileStatus* out) {
    return statRef(fdRef(fd), out, AT_STATX_DONT_SYNC);
}

ssize_t getxattr(const char* path, const char* name, void* value, std::size_t size, std::uint32_t position,
                 int options) {
    return getxattrRef(pathRef(path, follows(options)), name, value, size, position, options);
}
ssize_t fgetxattr(int fd, const char* name, void* value, std::size_t size, std::uint32_t position, int options) {
    return getxattrRef(fdRef(fd), name, value, size, position, options);
}
int setxattr(const char* path, const char* name, const void* value, std::size_t size, std::uint32_t position,
             int options) {
    return setxattrRef(pathRef(path, follows(options)), name, value, size, position, options);
}
int fsetxattr(int fd, const char* name, const void* value, std::size_t size, std::uint32_t position, int options) {
    return setxattrRef(fdRef(fd), name, value, size, position, options);
}
int removexattr(const char* path, const char* name, int options) {
    return removexattrRef(pathRef(path, follows(options)), name, options);
}
int fremovexattr(int fd, const char* name, int options) {
    return removexattrRef(fdRef(fd), name, options);
}
ssize_t listxattr(const char* path, char* namebuf, std::size_t size, int options) {
    return listxattrRef(pathRef(path, follows(options)), namebuf, size, options);
}
ssize_t flistxattr(int fd, char* namebuf, std::size_t size, int options) {
    return listxattrRef(fdRef(fd), namebuf, size, options);
}
ssize_t listxattrNotingAcl(const char* path, char* namebuf, std::size_t size, int options, bool* namesAcl) {
    return listxattrRef(pathRef(path, follows(options)), namebuf, size, options, namesAcl);
}
ssize_t flistxattrNotingAcl(int fd, char* namebuf, std::size_t size, int options, bool* namesAcl) {
    return listxattrRef(fdRef(fd), namebuf, size, options, namesAcl);
}

int chflags(const char* path, std::uint32_t flags) {
    return chflagsRef(pathRef(path, true), flags);
}
int lchflags(const char* path, std::uint32_t flags) {
    return chflagsRef(pathRef(path, false), flags);
}
int fchflags(int fd, std::uint32_t flags) {
    return chflagsRef(fdRef(fd), flags);
}

int setCreationTime(const char* path, const timespec& birthtime, bool followLinks) {
    return setBirthtimeRef(pathRef(path, followLinks), birthtime);
}
int fsetCreationTime(int fd, const timespec& birthtime) {
    return setBirthtimeRef(fdRef(fd), birthtime);
}

// Both results are set before any question, so they hold 1 and false on failure as well. Outside a
// volume the call succeeds with these values, provided the file exists. A symbolic link is looked
// at itself, not followed.
int cloneReferenceCount(const char* path, std::uint32_t* count, bool* supported) {
    *count = 1;
    *supported = false;
    const FileRef ref = pathRef(path, false);
    protocol::StatusReply status;
    if (detail::queryStatus(ref, &status)) {
        *count = std::max<std::uint32_t>(status.cloneCount, 1);
        *supported = true;
        return 0;
    }
    if (errno != ENOTSUP)
        return -1;
    struct stat st {};
    return ::lstat(path, &st);
}

// Clones in two steps: the source yields a token, and the directory of the destination is then
// given "token/name" as an attribute value, which asks the volume to make the new entry. Source
// and directory must therefore be on one volume.
int clonefile(const char* source, const char* destination) {
    const FileRef sourceRef = pathRef(source, true);
    protocol::StatusReply status;
    if (!detail::queryStatus(sourceRef, &status))
        return -1;
    const std::string_view dest(destination);
    const std::size_t slash = dest.find_last_of('/');
    // "a/b" splits into "a" and "b", "/b" into "/" and "b", and a bare "b" into "." and "b". A
    // trailing slash leaves an empty name, which is refused below.
    const std::string dir =
        slash == std::string_view::npos ? std::string(".") : std::string(dest.substr(0, slash == 0 ? 1 : slash));
    const std::string name(slash == std::string_view::npos ? dest : dest.substr(slash + 1));
    if (name.empty() || name == "." || name == "..")
        return fail(EINVAL);
    struct stat sourceStat {
    }, dirStat{};
    if (::stat(source, &sourceStat) != 0 || ::stat(dir.c_str(), &dirStat) != 0)
        return -1;
    if (sourceStat.st_dev != dirStat.st_dev)
        return fail(EXDEV);
    char token[protocol::kTokenLength] = {};
    const ssize_t n = detail::refGetxattr(sourceRef, protocol::kCloneSourceName, token, sizeof token);
    if (n < 0)
        return -1;
    // The request has no length field for the token, so one of another length would shift the
    // slash and the name after it.
    if (static_cast<std::size_t>(n) != sizeof token)
        return fail(EIO);
    std::string request(token, sizeof token);
    request += '/';
    request += name;
    // Every member of the clone group counts one more.
    detail::dropAllStatus();
    return ::setxattr(dir.c_str(), protocol::kCloneName, request.data(), request.size(), 0);
}

int aclGetFile(const char* path, char* text, std::size_t size, std::size_t* length) {
    *length = 0;
    // No access ACL stored: the file's ACL is its mode, nothing to report
    // (libacl would stat the file to build that one, a round trip on a
    // volume).
    if (::getxattr(path, "system.posix_acl_access", nullptr, 0) < 0 && errno == ENODATA) {
        // An empty text with length 0 is the answer for a file without an ACL of its own; callers
        // need not tell it from an error.
        if (text != nullptr && size > 0)
            text[0] = '\0';
        return 0;
    }
    acl_t acl = ::acl_get_file(path, ACL_TYPE_ACCESS);
    if (acl == nullptr) {
        if (errno == ENOTSUP || errno == ENOSYS || errno == ENODATA) {
            if (text != nullptr && size > 0)
                text[0] = '\0';
            return 0;
        }
        return -1;
    }
    std::string result;
    // An ACL that says no more than the mode bits counts as none, so the text stays empty.
    if (::acl_equiv_mode(acl, nullptr) != 0) {
        ssize_t len = 0;
        char* raw = ::acl_to_text(acl, &len);
        if (raw == nullptr) {
            const int err = errno;
            ::acl_free(acl);
            return fail(err);
        }
        result.assign(raw, static_cast<std::size_t>(len));
        ::acl_free(raw);
    }
    ::acl_free(acl);
    *length = result.size();
    if (text == nullptr)
        return 0;
    // One byte more than `length` is needed for the closing NUL. `length` is already set here, so
    // after ERANGE a caller can come back with a buffer of length + 1; a null text asks for the
    // length alone.
    if (size < result.size() + 1)
        return fail(ERANGE);
    std::memcpy(text, result.c_str(), result.size() + 1);
    return 0;
}

int aclSetFile(const char* path, const char* text) {
    return setAcl(path, -1, text);
}
int aclSetFd(int fd, const char* text) {
    return setAcl(nullptr, fd, text);
}

int openResourceFork(int fd, int flags) {
    return openForkRef(fdRef(fd), flags);
}
int openResourceForkPath(const char* path, int flags) {
    return openForkRef(pathRef(path, true), flags);
}

// A yes-or-no question: any failure means no, and errno is left as it was found.
bool supportsTransparentCompression(const char* path) {
    const int saved = errno;
    protocol::StatusReply status;
    struct stat st {};
    const bool supported = detail::queryStatus(pathRef(path, true), &status) && ::stat(path, &st) == 0 &&
                           detail::isVolumeDevice(st.st_dev, nullptr);
    errno = saved;
    return supported;
}

namespace {

// The volumes that answered this build's protocol: a run asks once per
// volume, not once per file. A device number comes back only when its mount
// is gone, and the volume cannot be restarted under a process that works in
// it; should an older build still come to serve a device kept here, its
// replacement refuses this build's request (replaceWithWorkFile).
struct AgreedVolumes {
    // Guards `devices`; held for the look-up and the insertion, not while a volume is being asked.
    std::mutex mutex;
    std::vector<dev_t> devices;  // one or two
};

AgreedVolumes& agreedVolumes() {
    // Created at the first call; the language makes this initialisation safe when several threads
    // arrive together.
    static AgreedVolumes agreed;
    return agreed;
}

}  // namespace

int checkVolumeProtocol(int fd, dev_t dev, std::string* mountPoint) {
    // Devices not noted as volumes pass without a question, so 0 means there is no objection, not
    // that the file is on a volume.
    if (!detail::isNotedVolumeDevice(dev))
        return 0;
    AgreedVolumes& agreed = agreedVolumes();
    {
        const std::lock_guard lock(agreed.mutex);
        if (std::find(agreed.devices.begin(), agreed.devices.end(), dev) != agreed.devices.end())
            return 0;
    }
    std::uint32_t version = 0;
    const ssize_t n = detail::refGetxattr(fdRef(fd), protocol::kProtocolName, &version, sizeof version);
    if (n == static_cast<ssize_t>(sizeof version) && version == protocol::kProtocolVersion) {
        const std::lock_guard lock(agreed.mutex);
        // Looked up again because the lock was released during the question: two threads can ask
        // the same volume at once, and the second must not add it twice. Only agreement is
        // remembered; a mismatch is asked about anew each time.
        if (std::find(agreed.devices.begin(), agreed.devices.end(), dev) == agreed.devices.end())
            agreed.devices.push_back(dev);
        return 0;
    }
    // No answer at all (an older build), a longer one (ERANGE) or another
    // version: whatever else the volume answers is not this build's to read.
    if (n < 0 && errno != ENODATA && errno != ERANGE)
        return -1;
    // If the mount point cannot be found, the text is emptied so no earlier content is taken for
    // it. errno is set only afterwards, because this look-up may change it.
    if (mountPoint != nullptr && !detail::isVolumeDevice(dev, mountPoint))
        mountPoint->clear();
    return fail(EPROTO);
}

int volumeMountPoint(int fd, std::string* mountPoint) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return -1;
    return detail::isVolumeDevice(st.st_dev, mountPoint) ? 0 : fail(ENOTSUP);
}

int createMarkedWorkFile(int dirFd, const char* name) {
    // The path leads to the directory that dirFd holds, even if it has been renamed since. It also
    // serves a descriptor opened with O_PATH, on which fsetxattr fails.
    const std::string dirPath = "/proc/self/fd/" + std::to_string(dirFd);
    if (::setxattr(dirPath.c_str(), protocol::kCreateWorkFileName, name, std::strlen(name), 0) == 0)
        return 0;
    // Elsewhere the reserved name means nothing (ext4 and tmpfs refuse it
    // with EOPNOTSUPP).
    return fail(errno == EOPNOTSUPP || errno == ENODATA ? ENOTSUP : errno);
}

int replaceWithWorkFile(int workFd, const char* name, const FileStatus& expected, std::int64_t* blocksAfter) {
    protocol::ReplaceRequest request;
    const std::size_t length = std::strlen(name);
    // The name must be shorter than its field, so at least one byte of the field remains after it.
    if (length >= sizeof request.name)
        return fail(ENAMETOOLONG);
    std::memcpy(request.name, name, length);
    // Inode, size, times and change value describe the file as the caller last saw it, so the
    // volume can compare them with the file now under that name.
    request.ino = static_cast<std::uint64_t>(expected.ino);
    request.size = static_cast<std::int64_t>(expected.size);
    request.mtime = {expected.mtime.tv_sec, expected.mtime.tv_nsec};
    request.ctime = {expected.ctime.tv_sec, expected.ctime.tv_nsec};
    request.change = expected.change;
    // The name leads to another file afterwards.
    detail::dropAllStatus();
    // The ioctl writes its answer into the same structure, so blocksAfter is meaningful only after
    // success.
    if (::ioctl(workFd, protocol::kReplaceIoctl, &request) == 0) {
        if (blocksAfter != nullptr)
            *blocksAfter = request.blocksAfter;
        return 0;
    }
    return fail(errno == ENOTTY || errno == EOPNOTSUPP ? ENOTSUP : errno);
}

int setWorkFileMetadata(int workFd, const WorkFileMetadata& metadata, const void* decmpfs, std::size_t decmpfsSize,
                        struct stat* after) {
    // Checked before the copy below, since the request's buffer has a fixed size.
    if (decmpfsSize > protocol::kWorkDecmpfsMax)
        return fail(E2BIG);
    // A few kilobytes, for each file a run rewrites: kept for the thread.
    thread_local protocol::WorkMetadataRequest request;
    // The request still holds the values of this thread's previous call, so they are set anew and
    // the answer is cleared. Bytes of decmpfs beyond decmpfsSize may be older ones; only the size
    // says how many count.
    request.atime = {metadata.atime.tv_sec, metadata.atime.tv_nsec};
    request.mtime = {metadata.mtime.tv_sec, metadata.mtime.tv_nsec};
    request.birthtime = {metadata.birthtime.tv_sec, metadata.birthtime.tv_nsec};
    request.mode = static_cast<std::uint32_t>(metadata.mode);
    request.flags = metadata.flags;
    request.decmpfsSize = static_cast<std::uint32_t>(decmpfsSize);
    request.answer = {};
    if (decmpfsSize != 0)
        std::memcpy(request.decmpfs, decmpfs, decmpfsSize);
    if (::ioctl(workFd, protocol::kWorkMetadataIoctl, &request) != 0)
        return fail(errno == ENOTTY || errno == EOPNOTSUPP ? ENOTSUP : errno);
    // The lambda needs no capture for `request`, which has thread storage; it must therefore run
    // on this thread, as it does here.
    afterStatusChange(fdRef(workFd), [](protocol::StatusReply& reply) {
        reply.flags = request.flags;
        reply.birthtime = request.birthtime;
    });
    // Filled from the volume's answer, which saves a stat. Only size, blocks, access and
    // modification time are set; inode, mode and ctime stay 0 and must not be relied on.
    if (after != nullptr) {
        *after = {};
        after->st_size = static_cast<off_t>(request.answer.size);
        after->st_blocks = static_cast<blkcnt_t>(request.answer.blocks);
        after->st_atim = {static_cast<time_t>(request.answer.atime.sec), static_cast<long>(request.answer.atime.nsec)};
        after->st_mtim = {static_cast<time_t>(request.answer.mtime.sec), static_cast<long>(request.answer.mtime.nsec)};
    }
    return 0;
}

}  // namespace tolvane::platform
