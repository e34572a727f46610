#include "support/PrivateFiles.h"

#include "support/Log.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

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

void makePrivateDirectory(const std::filesystem::path& directory) {
    if (directory.has_parent_path() && directory.has_relative_path())
        std::filesystem::create_directories(directory.parent_path());
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST)
        fail("cannot make the folder", directory, errno);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open the folder", directory, errno);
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
