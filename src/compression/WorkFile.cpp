#include "compression/WorkFile.h"

#include "compression/FileCompressing.h"
#include "compression/FileStatusChecks.h"
#include "support/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace tolvane::compression {

namespace {

using Kind = FileCompressionError::Kind;
using support::compressionLog;
using support::UniqueFd;

constexpr unsigned char kMarkerValue = 0x01;

// What a volume answers with ESRCH: it cannot tell this run's steps on its
// work file from another program's.
constexpr std::string_view kHiddenCallerReason =
    "the volume cannot see this program's process id (it runs in a pid namespace of its own), so it cannot prove a "
    "work file unchanged";

// The path of `name` in the folder open at `directory`, whatever the folder's
// own path leads to now.
std::string pathIn(int directory, const std::string& name) {
    return FileAt::descriptorPath(directory) + "/" + name;
}

// A leftover of an earlier run of this system: a regular file with the marker.
bool isStaleWorkFile(int directory, const std::string& name) {
    const std::string path = pathIn(directory, name);
    platform::FileStatus status;
    if (platform::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.mode)) {
        return false;
    }
    return platform::getxattr(path.c_str(), kSlimtmpMarkerXattr, nullptr, 0, 0, platform::XATTR_NOFOLLOW) >= 0;
}

}  // namespace

std::filesystem::path WorkFile::pathFor(const std::filesystem::path& file) {
    const std::string suffix = std::string(".") + kSlimtmpExtension;
    std::string name = file.filename().native();
    if (name.size() + suffix.size() > kMaxNameBytes) {
        // A name too long to take the ending keeps as much of itself as fits,
        // cut before a UTF-8 continuation byte, and a digest of the whole
        // name, so that two long names sharing their start never meet at one
        // work file.
        std::uint32_t hash = 2166136261u;
        for (const char c : name) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
        }
        char tag[10];
        std::snprintf(tag, sizeof tag, "~%08x", hash);
        std::size_t keep = kMaxNameBytes - suffix.size() - (sizeof tag - 1);
        while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0u) == 0x80u) {
            --keep;
        }
        name = name.substr(0, keep) + tag;
    }
    return file.parent_path() / (name + suffix);
}

WorkFile::WorkFile(UniqueFd directory, std::string name, std::filesystem::path url, UniqueFd fd)
    : m_directory(std::move(directory)), m_name(std::move(name)), m_url(std::move(url)), m_fd(std::move(fd)) {}

WorkFile WorkFile::createSlimtmp(const std::filesystem::path& file) {
    return createSlimtmp(FileAt::resolve(file));
}

WorkFile WorkFile::createSlimtmp(const FileAt& file) {
    const std::filesystem::path workUrl = pathFor(file.url());
    const std::string name = workUrl.filename().native();
    UniqueFd directory(::fcntl(file.folder(), F_DUPFD_CLOEXEC, 0));
    if (!directory) {
        throw FileCompressionError::fromErrno(errno, "create slimtmp", workUrl);
    }

    // On a volume that can, the work file is made with its marker already on
    // it: a process killed at any moment leaves either nothing or a work
    // file that the next run recognises and removes.
    bool isMarked = true;
    const auto create = [&]() -> UniqueFd {
        if (isMarked) {
            if (platform::createMarkedWorkFile(directory.get(), name.c_str()) == 0) {
                lifecycleHook("named");
                // The volume made the file empty under the name: anything
                // else there now, or nothing, is another program's doing
                // since, to which the run gives way.
                UniqueFd fd(::openat(directory.get(), name.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
                if (!fd && errno != ENOENT && errno != ELOOP && errno != EISDIR) {
                    throw FileCompressionError::fromErrno(errno, "open slimtmp", workUrl);
                }
                struct stat st {};
                if (!fd || createdStatusOf(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) {
                    throw FileCompressionError(Kind::fileChangedDuringOperation, file.url());
                }
                return fd;
            }
            if (errno != ENOTSUP) {
                return UniqueFd();
            }
            isMarked = false;
        }
        return UniqueFd(
            ::openat(directory.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    };

    UniqueFd fd = create();
    if (!fd && errno == EEXIST) {
        if (!isStaleWorkFile(directory.get(), name)) {
            throw FileCompressionError(Kind::temporaryFileConflict, workUrl);
        }
        compressionLog.notice("removing stale slimtmp debris at %{private}s", workUrl);
        if (::unlinkat(directory.get(), name.c_str(), 0) != 0) {
            throw FileCompressionError::fromErrno(errno, "unlink stale slimtmp", workUrl);
        }
        fd = create();
        if (!fd && errno == EEXIST) {
            throw FileCompressionError(Kind::temporaryFileConflict, workUrl);
        }
    }
    if (!fd) {
        if (errno == ESRCH) {
            throw FileCompressionError(Kind::ioError, workUrl, 0, std::string(kHiddenCallerReason));
        }
        throw FileCompressionError::fromErrno(errno, "create slimtmp", workUrl);
    }
    lifecycleHook("created");

    if (!isMarked && platform::fsetxattr(fd.get(), kSlimtmpMarkerXattr, &kMarkerValue, 1, 0, 0) != 0) {
        const int error = errno;
        compressionLog.notice("slimtmp marker setxattr failed for %{private}s: errno=%d", workUrl, error);
    }
    WorkFile work(std::move(directory), name, workUrl, std::move(fd));
    // A volume that made the work file marked also replaces the file with it
    // in one step, its checks included.
    work.m_volumeReplaces = isMarked;
    return work;
}

int WorkFile::createdStatusOf(int fd, struct stat* out) {
    // The lookup that opened the file brought its status along; asked for
    // again, a FUSE file system would be asked once more.
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_TYPE | STATX_UID | STATX_GID | STATX_SIZE, &sx) !=
        0) {
        return -1;
    }
    *out = {};
    out->st_mode = sx.stx_mode;
    out->st_uid = sx.stx_uid;
    out->st_gid = sx.stx_gid;
    out->st_size = static_cast<off_t>(sx.stx_size);
    return 0;
}

WorkFile::~WorkFile() {
    if (m_isReplaced || !m_directory) {
        return;
    }
    // Only while the name still leads to this run's file: another program
    // may have put its own file there meanwhile.
    struct stat ours {};
    struct stat named {};
    const bool isOurs = ::fstat(m_fd.get(), &ours) == 0 &&
                        ::fstatat(m_directory.get(), m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                        named.st_dev == ours.st_dev && named.st_ino == ours.st_ino;
    // Closed first so that the file system sees the last reference go with
    // the name; a failed removal leaves debris for the sweeper, never a
    // changed file.
    m_fd.reset();
    if (isOurs) {
        (void)::unlinkat(m_directory.get(), m_name.c_str(), 0);
    }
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
    // The work file as this run left it: where the rename is this run's own,
    // only it can tell a change by anybody else since (the volume judges
    // its own replacements).
    struct stat finished {};
    if (!m_volumeReplaces && ::fstat(m_fd.get(), &finished) != 0) {
        throw FileCompressionError::fromErrno(errno, "lstat slimtmp", file);
    }
    if (beforeReplace) {
        beforeReplace();
    }

    // On a volume that replaces in one step, that step checks the file's
    // identity with no moment left between check and rename, and flushes the
    // new form before any name leads to it: checked and flushed here first,
    // the same would cost two more round trips.
    if (m_volumeReplaces) {
        lifecycleHook("synced");
        if (replaceOnVolume(file, originalStat)) {
            return;
        }
    }

    // Another program that wrote to the file meanwhile must not lose its
    // change to our rename. A writer can put the size and the modification
    // time back: the change time, which the file system sets on every write
    // and every change of the times, and the volume's count of changes
    // witness what it cannot.
    platform::FileStatus now;
    const std::string here = pathIn(m_directory.get(), file.filename().native());
    if (platform::lstat(here.c_str(), &now) != 0 || !unchangedSince(now, originalStat)) {
        throw FileCompressionError(Kind::fileChangedDuringOperation, file);
    }

    // The new form reaches the disk before any name leads to it.
    if (::fsync(m_fd.get()) != 0) {
        throw FileCompressionError::fromErrno(errno, "fsync slimtmp", m_url);
    }
    if (!m_volumeReplaces) {
        lifecycleHook("synced");
    }
    if (m_volumeReplaces || !replaceOnVolume(file, originalStat)) {
        renameInPlace(file, finished);
    }
}

bool WorkFile::replaceOnVolume(const std::filesystem::path& file, const platform::FileStatus& originalStat) {
    const std::string fileName = file.filename().native();
    if (platform::replaceWithWorkFile(m_fd.get(), fileName.c_str(), originalStat, &m_blocksAfter) == 0) {
        m_isReplaced = true;
        return true;
    }
    const int error = errno;
    if (error == EBUSY) {
        // Somebody writes to the file through a descriptor opened before;
        // replacing it would send those writes into a file nobody can reach.
        throw FileCompressionError(Kind::fileInUse, file);
    }
    if (error == ESTALE || error == ENOENT) {
        // Another file, or none, has the name now.
        throw FileCompressionError(Kind::fileChangedDuringOperation, file);
    }
    if (error == ESRCH) {
        throw FileCompressionError(Kind::ioError, file, 0, std::string(kHiddenCallerReason));
    }
    if (error != ENOTSUP) {
        throw FileCompressionError::fromErrno(error, "rename", file);
    }
    if (m_volumeReplaces) {
        // The volume made the work file but does not know this build's
        // replacement: a volume of another build. The rename of a file this
        // run did not examine as such is never the way out.
        std::string mountPoint;
        (void)platform::volumeMountPoint(m_fd.get(), &mountPoint);
        throw FileCompressionError(Kind::volumeOfAnotherBuild, file, 0, mountPoint);
    }
    return false;
}

void WorkFile::renameInPlace(const std::filesystem::path& file, const struct stat& finished) {
    const std::string fileName = file.filename().native();
    // Nothing but this run changed the work file since it finished it (its
    // change time, which every write and every change of its mode, owner,
    // times or attributes sets, and its size), and its name still leads to
    // it. Whatever happens after this look, no file system here lets the
    // rename exclude.
    const auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
    struct stat now {};
    struct stat named {};
    if (::fstat(m_fd.get(), &now) != 0 || !same(now.st_ctim, finished.st_ctim) || now.st_size != finished.st_size ||
        now.st_nlink != 1 || ::fstatat(m_directory.get(), m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        named.st_dev != now.st_dev || named.st_ino != now.st_ino) {
        throw FileCompressionError(Kind::fileChangedDuringOperation, file);
    }
    // Elsewhere: the marker goes, then the rename, then the directory entry
    // is flushed.
    if (platform::fremovexattr(m_fd.get(), kSlimtmpMarkerXattr, 0) != 0) {
        const int removeError = errno;
        if (removeError != platform::kENOATTR) {
            compressionLog.notice("slimtmp marker removexattr failed for %{private}s: errno=%d", m_url, removeError);
        }
    }
    if (::renameat(m_directory.get(), m_name.c_str(), m_directory.get(), fileName.c_str()) != 0) {
        throw FileCompressionError::fromErrno(errno, "rename", file);
    }
    m_isReplaced = true;
    const UniqueFd directory(::openat(m_directory.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory || ::fsync(directory.get()) != 0) {
        const int syncError = errno;
        compressionLog.notice("directory fsync after replacement failed for %{private}s: errno=%d", file, syncError);
    }
}

std::function<void(std::string_view)>& WorkFile::lifecycleHookSlot() {
    static std::function<void(std::string_view)> hook;
    return hook;
}

void WorkFile::setLifecycleHookForTesting(std::function<void(std::string_view)> hook) {
    lifecycleHookSlot() = std::move(hook);
}

void WorkFile::lifecycleHook(std::string_view point) {
    if (const auto& hook = lifecycleHookSlot()) {
        hook(point);
    }
}

}  // namespace tolvane::compression
