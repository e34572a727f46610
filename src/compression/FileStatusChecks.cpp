#include "compression/FileStatusChecks.h"

#include "compression/FileCompressing.h"
#include "platform/StatusScope.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace tolvane::compression {

using Kind = FileCompressionError::Kind;

namespace {

[[noreturn]] void throwLstatFailure(int error, const std::filesystem::path& url) {
    if (error == ENOENT) {
        throw FileCompressionError(Kind::fileNotFound, url);
    }
    throw FileCompressionError::fromErrno(error, "lstat", url);
}

void requireSingleRegularFile(mode_t mode, nlink_t nlink, const std::filesystem::path& url) {
    if (S_ISLNK(mode)) {
        throw FileCompressionError(Kind::symbolicLink, url);
    }
    if (!S_ISREG(mode)) {
        throw FileCompressionError(Kind::notARegularFile, url);
    }
    if (nlink >= 2) {
        throw FileCompressionError(Kind::hardLinked, url, static_cast<std::int64_t>(nlink));
    }
}

platform::FileStatus lstatAt(const char* where, const std::filesystem::path& url) {
    platform::FileStatus status;
    if (platform::lstat(where, &status) != 0) {
        throwLstatFailure(errno, url);
    }
    requireSingleRegularFile(status.mode, status.nlink, url);
    // Read now, its content could be half of a rewrite, and any verdict on
    // it (that it does not shrink, say) would outlive the rewrite.
    if (status.beingWritten) {
        throw FileCompressionError(Kind::fileInUse, url);
    }
    return status;
}

support::UniqueFd openAndLockAt(const char* where, const std::filesystem::path& url, int extraFlags) {
    // O_NOFOLLOW: a link planted after the lstat must not lead the lock (and
    // so the whole operation's exclusion) to another file.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
    support::UniqueFd fd(::open(where, flags | extraFlags));
    if (!fd && errno == EINVAL && extraFlags != 0) {
        fd = support::UniqueFd(::open(where, flags));
    }
    if (!fd) {
        const int error = errno;
        if (error == ENOENT) {
            throw FileCompressionError(Kind::fileNotFound, url);
        }
        if (error == ELOOP) {
            // A regular file when examined, a link now.
            throw FileCompressionError(Kind::fileChangedDuringOperation, url);
        }
        throw FileCompressionError::fromErrno(error, "open", url);
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            throw FileCompressionError(Kind::fileInUse, url);
        }
        throw FileCompressionError::fromErrno(error, "flock", url);
    }
    return fd;
}

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// How long a proof waits for handles left open for writing to go: the
// kernel sends a handle's release after its close() has returned.
constexpr int kWriterGraceRounds = 200;
constexpr auto kWriterGraceStep = std::chrono::milliseconds(5);

// On a volume, its count of changes, which the volume itself answers, says
// whether the file changed (and the size its content was read at is the
// same); the times the kernel keeps may be older than the count they were
// examined with, and newer ones would tell of no change.
bool sameChange(const platform::FileStatus& now, const platform::FileStatus& examined) {
    return now.dev == examined.dev && now.ino == examined.ino && now.change == examined.change &&
           now.size == examined.size;
}

}  // namespace

bool unchangedSince(const platform::FileStatus& now, const platform::FileStatus& examined) {
    return now.dev == examined.dev && now.ino == examined.ino && now.change == examined.change &&
           sameTime(now.ctime, examined.ctime) && now.size == examined.size && sameTime(now.mtime, examined.mtime);
}

void proveUnchangedSince(const FileAt& file, int fd, const platform::FileStatus& examined) {
    const std::filesystem::path& url = file.url();
    for (int round = 0;; ++round) {
        // What this thread's scope kept of the file is what was examined.
        platform::StatusScope::forget(examined.dev, examined.ino);
        platform::FileStatus now;
        if (platform::fstatHeld(fd, &now) != 0) {
            throwLstatFailure(errno, url);
        }
        if (!(examined.change != 0 ? sameChange(now, examined) : unchangedSince(now, examined))) {
            throw FileCompressionError(Kind::fileChangedDuringOperation, url);
        }
        if (!now.openForWriting) {
            break;
        }
        if (now.beingWritten || round + 1 >= kWriterGraceRounds) {
            throw FileCompressionError(Kind::fileInUse, url);
        }
        std::this_thread::sleep_for(kWriterGraceStep);
    }
    // The verdict is kept under the file's URL: a file renamed, or a folder
    // on the way renamed or replaced, leaves the URL to another file or to
    // none. Its number is all that is wanted: what the kernel holds will do.
    struct statx atUrl {};
    if (::statx(AT_FDCWD, url.c_str(), AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC, STATX_INO, &atUrl) != 0 ||
        atUrl.stx_ino != examined.ino || ::makedev(atUrl.stx_dev_major, atUrl.stx_dev_minor) != examined.dev) {
        throw FileCompressionError(Kind::fileChangedDuringOperation, url);
    }
}

platform::FileStatus lstatOrThrow(const std::filesystem::path& url) {
    return lstatAt(url.c_str(), url);
}

platform::FileStatus lstatOrThrow(const FileAt& file) {
    return lstatAt(file.path(), file.url());
}

void checkSingleRegularFile(const struct stat& status, int error, const std::filesystem::path& url) {
    if (error != 0) {
        throwLstatFailure(error, url);
    }
    requireSingleRegularFile(status.st_mode, status.st_nlink, url);
}

support::UniqueFd openAndLock(const std::filesystem::path& url, int extraFlags) {
    return openAndLockAt(url.c_str(), url, extraFlags);
}

support::UniqueFd openAndLock(const FileAt& file, const platform::FileStatus& status, int extraFlags) {
    support::UniqueFd fd = openAndLockAt(file.path(), file.url(), extraFlags);
    // Number and device come with the descriptor; nothing is asked of the
    // file system for them.
    struct statx opened {};
    if (::statx(fd.get(), "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &opened) != 0) {
        throw FileCompressionError::fromErrno(errno, "lstat", file.url());
    }
    if (opened.stx_ino != status.ino || ::makedev(opened.stx_dev_major, opened.stx_dev_minor) != status.dev) {
        throw FileCompressionError(Kind::fileChangedDuringOperation, file.url());
    }
    std::string mountPoint;
    if (platform::checkVolumeProtocol(fd.get(), status.dev, &mountPoint) != 0) {
        if (errno == EPROTO) {
            throw FileCompressionError(Kind::volumeOfAnotherBuild, file.url(), 0, mountPoint);
        }
        throw FileCompressionError::fromErrno(errno, "volume protocol", file.url());
    }
    return fd;
}

CloneProbeResult cloneReferenceCount(const std::filesystem::path& path) {
    std::uint32_t count = 1;
    bool supported = false;
    if (platform::cloneReferenceCount(path.c_str(), &count, &supported) != 0) {
        return {CloneProbeResult::Kind::failed, errno};
    }
    if (!supported || count < 2) {
        return {CloneProbeResult::Kind::notShared, 0};
    }
    return {CloneProbeResult::Kind::shared, static_cast<std::int64_t>(count)};
}

}  // namespace tolvane::compression
