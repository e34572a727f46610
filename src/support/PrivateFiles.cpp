#include "support/PrivateFiles.h"

#include "support/Log.h"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include <string>
#include <vector>

namespace tolvane::support {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
    throw std::filesystem::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// Takes group and other access (and a file's execute bit) from the object
// open at `fd`. A file system that refuses (one without Unix modes) is told
// in the log, not fatal: the data stays usable there as it was.
void tighten(int fd, const std::filesystem::path& path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return;
    const mode_t kept = st.st_mode & (S_ISDIR(st.st_mode) ? S_IRWXU : S_IRUSR | S_IWUSR);
    if ((st.st_mode & 07777) == kept)
        return;
    if (::fchmod(fd, kept) != 0) {
        dataLog.error("Cannot make %{private}s readable by its owner alone: %{public}s", path.native(),
                      std::generic_category().message(errno));
    }
}

}  // namespace

namespace {

std::string shown(const std::filesystem::path& path) {
    return path.string();
}

void checkFoldersAbove(const std::filesystem::path& folder, uid_t user);

// Each missing folder on the way to `directory`, from the top, made 0700,
// once the folder they go into is found safe: nothing is made inside a folder
// another user could swap.
void makeMissingFolders(const std::filesystem::path& directory, uid_t user) {
    std::vector<std::filesystem::path> missing;
    struct stat st {};
    std::filesystem::path existing = directory;
    for (; ::lstat(existing.c_str(), &st) != 0; existing = existing.parent_path()) {
        if (errno != ENOENT)
            fail("cannot examine the folder", existing, errno);
        missing.push_back(existing);
        if (!existing.has_relative_path())
            break;
    }
    if (!missing.empty() && existing != missing.back())
        checkFoldersAbove(existing, user);
    for (auto at = missing.rbegin(); at != missing.rend(); ++at) {
        if (::mkdir(at->c_str(), 0700) != 0 && errno != EEXIST)
            fail("cannot make the folder", *at, errno);
    }
}

// Every folder from the root down to `folder` (links on the way resolved):
// the user's or root's, and written by no one else unless sticky.
void checkFoldersAbove(const std::filesystem::path& folder, uid_t user) {
    std::error_code error;
    const std::filesystem::path real = std::filesystem::canonical(folder, error);
    if (error)
        throw std::filesystem::filesystem_error("cannot resolve the folder", folder, error);
    std::filesystem::path at;
    for (const std::filesystem::path& part : real) {
        at /= part;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0)
            fail("cannot examine the folder", at, errno);
        if (st.st_uid != user && st.st_uid != 0) {
            throw UnsafeFolderError(
                fmt::format("the folder {} belongs to another user (uid {}); refusing to keep "
                            "data below it",
                            shown(at), st.st_uid));
        }
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
            throw UnsafeFolderError(
                fmt::format("the folder {} may be written by other users (mode {:04o}, without "
                            "the sticky bit); refusing to keep data below it",
                            shown(at), st.st_mode & 07777));
        }
    }
}

}  // namespace

void makePrivateDirectory(const std::filesystem::path& given) {
    const std::filesystem::path directory = std::filesystem::absolute(given).lexically_normal();
    const uid_t user = ::geteuid();
    makeMissingFolders(directory, user);
    struct stat seen {};
    if (::lstat(directory.c_str(), &seen) != 0)
        fail("cannot examine the folder", directory, errno);
    if (S_ISLNK(seen.st_mode)) {
        throw UnsafeFolderError(
            fmt::format("the folder {} is a symbolic link; it must be a folder of your own", shown(directory)));
    }
    if (!S_ISDIR(seen.st_mode))
        fail("not a folder", directory, ENOTDIR);
    if (seen.st_uid != user) {
        throw UnsafeFolderError(fmt::format("the folder {} belongs to another user (uid {}); it must be your own",
                                            shown(directory), seen.st_uid));
    }
    if (directory.has_relative_path())
        checkFoldersAbove(directory.parent_path(), user);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open the folder", directory, errno);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != seen.st_dev || opened.st_ino != seen.st_ino) {
        ::close(fd);
        fail("the folder changed while it was examined", directory, ESTALE);
    }
    tighten(fd, directory);
    ::close(fd);
}

void makePrivateFile(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        fail("cannot make the file", file, errno);
    tighten(fd, file);
    ::close(fd);
}

void restrictToOwner(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    tighten(fd, file);
    ::close(fd);
}

}  // namespace tolvane::support
