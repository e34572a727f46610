// A work file given its original's metadata in one request of the channel:
// times, permission bits, flags, creation time and, with them, its compressed
// form's header. Sent one by one, these are five round trips and as many
// record changes for every file a run rewrites; here they are checked
// together first, so that a bad value changes nothing, and the record is
// written once.

#include "platform/VolumeProtocol.h"
#include "volume/MacNames.h"
#include "volume/Volume.h"

#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace tolvane::volume {

namespace protocol = platform::protocol;

namespace {

bool isValidTime(const protocol::TimeValue& time) {
    return time.nsec >= 0 && time.nsec < 1'000'000'000;
}

timespec toTimespec(const protocol::TimeValue& time) {
    return timespec{static_cast<std::time_t>(time.sec), static_cast<long>(time.nsec)};
}

}  // namespace

void Volume::setWorkMetadata(fuse_req_t req, Inode& inode, const FileHandle& handle, std::string_view raw) {
    protocol::WorkMetadataRequest request;
    if (raw.size() != sizeof request)
        throwErrno(EINVAL);
    std::memcpy(&request, raw.data(), sizeof request);
    if (!isValidTime(request.atime) || !isValidTime(request.mtime) || !isValidTime(request.birthtime) ||
        (request.mode & ~07777u) != 0 || request.decmpfsSize > sizeof request.decmpfs || request.reserved != 0 ||
        inode.type != S_IFREG) {
        throwErrno(EINVAL);
    }
    if (!handle.isWritable || handle.forkOwner)
        throwErrno(EBADF);
    const std::string_view decmpfs(request.decmpfs, request.decmpfsSize);
    const fuse_ctx* ctx = fuse_req_ctx(req);
    const BackingFd at = backing(inode);
    struct stat before {};
    if (::fstatat(at.get(), "", &before, AT_EMPTY_PATH) != 0)
        throwErrno();
    // As chmod(2), utimensat(2) with explicit times and chflags(2): the owner
    // or the super-user.
    if (ctx->uid != 0 && ctx->uid != before.st_uid)
        throwErrno(EPERM);
    {
        // Changed by another program: its run learns it here, before it
        // judges the work file's size (its replacement is refused anyway).
        std::lock_guard lock(inode.openMutex);
        if (inode.workTouched)
            throwErrno(ESTALE);
    }
    killPoint("work-metadata");
    // The sticky bit of a regular backing file is the volume's mark of a
    // compressed file: it stays as it stands and follows the record below.
    mode_t mode = (static_cast<mode_t>(request.mode) & ~S_ISVTX) | (before.st_mode & S_ISVTX);
    if (ctx->uid != 0 && (mode & S_ISGID) != 0 && !callerInGroup(req, before.st_gid))
        mode &= ~S_ISGID;
    // The writer's own descriptor reaches the file without a lookup of its
    // /proc name.
    const int fd = handle.fd.get();
    const timespec times[2] = {toTimespec(request.atime), toTimespec(request.mtime)};
    const timespec oldTimes[2] = {before.st_atim, before.st_mtim};
    bool contentChanged = false;
    {
        std::lock_guard lock(inode.metaMutex);
        loadMeta(inode);
        // Asked again: another program that moves the work file marks it
        // changed before it takes its marker away.
        if (inode.workTouched)
            throwErrno(ESTALE);
        if (inode.meta.find(protocol::kWorkFileMarkerName) == nullptr)
            throwErrno(EINVAL);
        if (ctx->uid != 0 && ((inode.meta.flags ^ request.flags) & kSuperUserFlags) != 0)
            throwErrno(EPERM);
        MetaRecord record = inode.meta;
        record.flags = request.flags;
        record.birthtime = toTimespec(request.birthtime);
        if (!decmpfs.empty())
            record.set(kDecmpfsName, decmpfs);
        const bool marks = ((inode.meta.flags ^ request.flags) & kCompressedFlag) != 0;
        contentChanged = marks || (!decmpfs.empty() && (request.flags & kCompressedFlag) != 0);
        // The file's own attributes first: they can be put back if the record
        // cannot be written, the record cannot be once it is.
        inode.unsynced = true;
        if (::fchmod(fd, mode) != 0)
            throwErrno();
        const auto restoreMode = [&] { (void)::fchmod(fd, before.st_mode & 07777); };
        if (::futimens(fd, times) != 0) {
            const int error = errno;
            restoreMode();
            throwErrno(error);
        }
        try {
            saveMetaLocked(inode, std::move(record), Save::Deferrable);
        } catch (...) {
            (void)::futimens(fd, oldTimes);
            restoreMode();
            throw;
        }
        if (marks) {
            // The mark follows the record onto the disk, never precedes it.
            if (inode.recordPending) {
                inode.markPending = true;
            } else {
                markCompressed(inode, (request.flags & kCompressedFlag) != 0);
            }
        }
    }
    // One status of the backing file serves the cache stamp and the answer.
    struct stat after {};
    const bool known = ::fstatat(at.get(), "", &after, AT_EMPTY_PATH) == 0;
    (void)stampBacking(inode, at.get(), known ? &after : nullptr);
    if (contentChanged) {
        invalidate(inode);
    } else {
        invalidateAttributes(inode);
    }
    // What a stat would get now: the caller's next question.
    const struct stat now = attributes(inode, known ? &after : nullptr);
    request.answer.size = now.st_size;
    request.answer.blocks = now.st_blocks;
    request.answer.atime = {now.st_atim.tv_sec, now.st_atim.tv_nsec};
    request.answer.mtime = {now.st_mtim.tv_sec, now.st_mtim.tv_nsec};
    fuse_reply_ioctl(req, 0, &request, offsetof(protocol::WorkMetadataRequest, decmpfs));
}

}  // namespace tolvane::volume
