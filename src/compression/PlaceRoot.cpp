#include "compression/PlaceRoot.h"

#include "compression/FileCompressing.h"
#include "support/DeviceNumbers.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <string>

namespace tolvane::compression {

namespace {

using Kind = FileCompressionError::Kind;
using support::UniqueFd;

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Where a kernel without openat2 is met: the same walk, one name at a time.
int openEachBeneath(int root, const std::filesystem::path& relative) {
    UniqueFd current(::openat(root, ".", kFolderFlags));
    for (const std::filesystem::path& part : relative) {
        if (!current) {
            return -1;
        }
        if (part == "..") {
            errno = EXDEV;
            return -1;
        }
        current = UniqueFd(::openat(current.get(), part.c_str(), kFolderFlags | O_NOFOLLOW));
    }
    return current.release();
}

// `relative` (no "." or empty parts) opened beneath `root` without passing a
// link: -1 and errno otherwise (ELOOP at a link, EXDEV for a way out).
int openBeneath(int root, const std::string& relative) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(kFolderFlags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    // The kernel answers EAGAIN when a rename elsewhere on the volume met the
    // walk and it cannot tell whether the walk stayed beneath: ask again.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
        if (fd >= 0) {
            return static_cast<int>(fd);
        }
        if (errno == ENOSYS) {
            return openEachBeneath(root, std::filesystem::path(relative));
        }
        if (errno != EAGAIN && errno != EINTR) {
            return -1;
        }
    }
    return -1;
}

// Whether `path` is absolute and every name in it a plain one (no "", "."
// or ".."): such a path is its own lexically normal form.
bool isPlainAbsolute(std::string_view path) {
    if (!path.starts_with('/')) {
        return false;
    }
    for (std::size_t start = 1; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view part = path.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        start = end + 1;
    }
    return true;
}

// The part of `url` beneath `place` when both are plain absolute paths
// (`place` may end in one slash), as `url` names it: found from the text
// alone, the way almost every file of a run is named. Nothing otherwise.
std::optional<std::string_view> plainRelative(std::string_view url, std::string_view place) {
    if (place.size() > 1 && place.ends_with('/')) {
        place.remove_suffix(1);
    }
    if (place == "/" || !url.starts_with(place) || url.size() <= place.size() + 1 || url[place.size()] != '/' ||
        !isPlainAbsolute(url) || !isPlainAbsolute(place)) {
        return std::nullopt;
    }
    return url.substr(place.size() + 1);
}

std::filesystem::path withoutTrailingSlash(std::filesystem::path path) {
    path = path.lexically_normal();
    if (!path.has_filename() && path.has_relative_path()) {
        path = path.parent_path();
    }
    return path;
}

[[noreturn]] void throwFolderFailure(int error, const std::filesystem::path& url) {
    switch (error) {
    case ENOENT: throw FileCompressionError(Kind::fileNotFound, url);
    // A folder on the way is a link now, or no folder: the path no
    // longer leads where the run found the file.
    case ELOOP:
    case ENOTDIR:
    case EXDEV:
    case EAGAIN: throw FileCompressionError(Kind::fileChangedDuringOperation, url);
    default: throw FileCompressionError::fromErrno(error, "open folder", url);
    }
}

}  // namespace

std::shared_ptr<const PlaceRoot> PlaceRoot::open(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), kFolderFlags));
    if (!fd) {
        return nullptr;
    }
    return std::make_shared<const PlaceRoot>(path, std::move(fd));
}

std::shared_ptr<const PlaceRoot> PlaceRoot::open(const std::filesystem::path& path, const PlaceIdentity& folder) {
    UniqueFd fd(::open(path.c_str(), kFolderFlags));
    if (!fd) {
        return nullptr;
    }
    // Checked on what is open, so a swap after the check changes nothing:
    // every file of the run is reached beneath this descriptor.
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return nullptr;
    }
    if (static_cast<std::uint64_t>(status.st_ino) != folder.inode ||
        !support::mayBeSameDevice(folder.device, static_cast<std::uint64_t>(status.st_dev))) {
        errno = ESTALE;
        return nullptr;
    }
    return std::make_shared<const PlaceRoot>(path, std::move(fd));
}

std::shared_ptr<const PlaceRoot> PlaceRoot::unavailable(const std::filesystem::path& path) {
    return std::make_shared<const PlaceRoot>(path, UniqueFd());
}

FileAt::FileAt(std::filesystem::path url, UniqueFd folder, std::string name)
    : m_url(std::move(url)), m_folder(std::move(folder)), m_name(std::move(name)) {
    m_path = descriptorPath(m_folder.get()) + "/" + m_name;
}

std::string FileAt::descriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

FileAt FileAt::resolve(const std::filesystem::path& url, const PlaceRoot* place) {
    const std::string name = url.filename().native();
    if (name.empty() || name == "." || name == "..") {
        throw FileCompressionError(Kind::notARegularFile, url);
    }
    if (place == nullptr) {
        std::filesystem::path folder = url.parent_path();
        if (folder.empty()) {
            folder = ".";
        }
        UniqueFd fd(::open(folder.c_str(), kFolderFlags));
        if (!fd) {
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR) {
                throw FileCompressionError(Kind::fileNotFound, url);
            }
            throw FileCompressionError::fromErrno(error, "open folder", url);
        }
        return {url, std::move(fd), name};
    }

    if (place->fd() < 0) {
        throw FileCompressionError(Kind::fileNotFound, url);
    }
    if (const auto plain = plainRelative(url.native(), place->path().native())) {
        const std::size_t slash = plain->rfind('/');
        UniqueFd fd(slash == std::string_view::npos ? ::openat(place->fd(), ".", kFolderFlags)
                                                    : openBeneath(place->fd(), std::string(plain->substr(0, slash))));
        if (!fd) {
            throwFolderFailure(errno, url);
        }
        return {url, std::move(fd), std::string(slash == std::string_view::npos ? *plain : plain->substr(slash + 1))};
    }
    const std::filesystem::path relative =
        withoutTrailingSlash(url).lexically_relative(withoutTrailingSlash(place->path()));
    if (relative.empty() || relative.is_absolute() || *relative.begin() == ".." || *relative.begin() == ".") {
        throw FileCompressionError(Kind::fileChangedDuringOperation, url);
    }
    const std::filesystem::path folderPart = relative.parent_path();
    UniqueFd fd(folderPart.empty() ? ::openat(place->fd(), ".", kFolderFlags)
                                   : openBeneath(place->fd(), folderPart.native()));
    if (!fd) {
        throwFolderFailure(errno, url);
    }
    return {url, std::move(fd), relative.filename().native()};
}

}  // namespace tolvane::compression
