#include "compression/FileStatusChecks.h"

#include "compression/FileCompressing.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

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

}  // namespace

platform::FileStatus lstatOrThrow(const std::filesystem::path& url) {
    platform::FileStatus status;
    if (platform::lstat(url.c_str(), &status) != 0) {
        throwLstatFailure(errno, url);
    }
    requireSingleRegularFile(status.mode, status.nlink, url);
    return status;
}

void checkSingleRegularFile(const struct stat& status, int error, const std::filesystem::path& url) {
    if (error != 0) {
        throwLstatFailure(error, url);
    }
    requireSingleRegularFile(status.st_mode, status.st_nlink, url);
}

support::UniqueFd openAndLock(const std::filesystem::path& url, int extraFlags) {
    // O_NOFOLLOW: a link planted after the lstat must not lead the lock (and
    // so the whole operation's exclusion) to another file.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
    support::UniqueFd fd(::open(url.c_str(), flags | extraFlags));
    if (!fd && errno == EINVAL && extraFlags != 0) {
        fd = support::UniqueFd(::open(url.c_str(), flags));
    }
    if (!fd) {
        const int error = errno;
        if (error == ENOENT) {
            throw FileCompressionError(Kind::fileNotFound, url);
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
