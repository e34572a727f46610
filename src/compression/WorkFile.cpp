#include "compression/WorkFile.h"

#include "compression/FileCompressing.h"
#include "support/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tolvane::compression {

namespace {

using Kind = FileCompressionError::Kind;
using support::compressionLog;
using support::UniqueFd;

constexpr unsigned char kMarkerValue = 0x01;

UniqueFd openDirectoryOf(const std::filesystem::path& file, const std::filesystem::path& workUrl) {
    std::filesystem::path directory = file.parent_path();
    if (directory.empty()) {
        directory = ".";
    }
    UniqueFd fd(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        throw FileCompressionError::fromErrno(errno, "create slimtmp", workUrl);
    }
    return fd;
}

// A leftover of an earlier run of this system: a regular file with the marker.
bool isStaleWorkFile(const std::filesystem::path& workUrl) {
    platform::FileStatus status;
    if (platform::lstat(workUrl.c_str(), &status) != 0 || !S_ISREG(status.mode)) {
        return false;
    }
    return platform::getxattr(workUrl.c_str(), kSlimtmpMarkerXattr, nullptr, 0, 0, platform::XATTR_NOFOLLOW) >= 0;
}

}  // namespace

std::filesystem::path WorkFile::pathFor(const std::filesystem::path& file) {
    std::filesystem::path work = file;
    work += ".";
    work += kSlimtmpExtension;
    return work;
}

WorkFile::WorkFile(UniqueFd directory, std::string name, std::filesystem::path url, UniqueFd fd)
    : m_directory(std::move(directory)), m_name(std::move(name)), m_url(std::move(url)), m_fd(std::move(fd)) {}

WorkFile WorkFile::createSlimtmp(const std::filesystem::path& file) {
    const std::filesystem::path workUrl = pathFor(file);
    const std::string name = workUrl.filename().native();
    UniqueFd directory = openDirectoryOf(file, workUrl);

    constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd fd(::openat(directory.get(), name.c_str(), flags, 0600));
    if (!fd && errno == EEXIST) {
        if (!isStaleWorkFile(workUrl)) {
            throw FileCompressionError(Kind::temporaryFileConflict, workUrl);
        }
        compressionLog.notice("removing stale slimtmp debris at %{private}s", workUrl);
        if (::unlinkat(directory.get(), name.c_str(), 0) != 0) {
            throw FileCompressionError::fromErrno(errno, "unlink stale slimtmp", workUrl);
        }
        fd.reset(::openat(directory.get(), name.c_str(), flags, 0600));
        if (!fd && errno == EEXIST) {
            throw FileCompressionError(Kind::temporaryFileConflict, workUrl);
        }
    }
    if (!fd) {
        throw FileCompressionError::fromErrno(errno, "create slimtmp", workUrl);
    }

    if (platform::fsetxattr(fd.get(), kSlimtmpMarkerXattr, &kMarkerValue, 1, 0, 0) != 0) {
        const int error = errno;
        compressionLog.notice("slimtmp marker setxattr failed for %{private}s: errno=%d", workUrl, error);
    }
    return WorkFile(std::move(directory), name, workUrl, std::move(fd));
}

WorkFile::~WorkFile() {
    if (m_isReplaced || !m_directory) {
        return;
    }
    // Closed first so that the file system sees the last reference go with
    // the name; a failed removal leaves debris for the sweeper, never a
    // changed file.
    m_fd.reset();
    (void)::unlinkat(m_directory.get(), m_name.c_str(), 0);
}

support::UniqueFd WorkFile::openForReading() const {
    UniqueFd reader(::openat(m_directory.get(), m_name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!reader) {
        return reader;
    }
    struct stat ours {};
    struct stat theirs {};
    if (::fstat(m_fd.get(), &ours) != 0 || ::fstat(reader.get(), &theirs) != 0) {
        return UniqueFd();
    }
    if (ours.st_dev != theirs.st_dev || ours.st_ino != theirs.st_ino) {
        errno = ESTALE;
        return UniqueFd();
    }
    return reader;
}

void WorkFile::finalizeSlimtmp(const std::filesystem::path& file, const platform::FileStatus& originalStat,
                               const std::function<void()>& beforeReplace) {
    if (beforeReplace) {
        beforeReplace();
    }

    // Size and modification time stand for the content: another program that
    // wrote to the file meanwhile must not lose its change to our rename.
    platform::FileStatus now;
    if (platform::lstat(file.c_str(), &now) != 0 || now.dev != originalStat.dev || now.ino != originalStat.ino ||
        now.size != originalStat.size || now.mtime.tv_sec != originalStat.mtime.tv_sec ||
        now.mtime.tv_nsec != originalStat.mtime.tv_nsec) {
        throw FileCompressionError(Kind::fileChangedDuringOperation, file);
    }

    if (platform::fremovexattr(m_fd.get(), kSlimtmpMarkerXattr, 0) != 0) {
        const int error = errno;
        if (error != platform::kENOATTR) {
            compressionLog.notice("slimtmp marker removexattr failed for %{private}s: errno=%d", m_url, error);
        }
    }
    renameReplacing(file);
}

void WorkFile::renameReplacing(const std::filesystem::path& file) {
    const std::string fileName = file.filename().native();
    if (::renameat(m_directory.get(), m_name.c_str(), m_directory.get(), fileName.c_str()) != 0) {
        throw FileCompressionError::fromErrno(errno, "rename", file);
    }
    m_isReplaced = true;
}

}  // namespace tolvane::compression
