/*
 * Replaces a file by filling a temporary sibling and renaming it over the target. The order
 * matters: the data is written, flushed and closed before the rename, so the target's name never
 * points at partial content. Each failure after creation goes through one helper that removes the
 * temporary.
 */
#include "support/AtomicFile.h"

#include "support/UniqueFd.h"
#include "support/WriteAll.h"

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace tolvane::support {

std::optional<AtomicWriteFailure> writeFileAtomically(const std::filesystem::path& path,
                                                      std::span<const std::byte> bytes) {
    // A bare file name has an empty parent, so "." stands in for it.
    const std::filesystem::path folder = path.parent_path().empty() ? "." : path.parent_path();
    std::filesystem::path temporary;
    UniqueFd fd;
    std::random_device random;
    for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
        temporary = folder / fmt::format(".{}.{:08x}.tmp", path.filename().native(), random());
        fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        // Only a name collision is worth another random name; other errors end the loop at once.
        if (!fd && errno != EEXIST) {
            return AtomicWriteFailure{"open", errno};
        }
    }
    if (!fd) {
        return AtomicWriteFailure{"open", EEXIST};
    }
    // The error arrives by value, so unlink cannot overwrite the errno being reported.
    const auto fail = [&](std::string_view call, int error) {
        ::unlink(temporary.c_str());
        return AtomicWriteFailure{call, error};
    };
    if (const int error = writeAll(fd.get(), bytes); error != 0) {
        return fail("write", error);
    }
    if (::fsync(fd.get()) != 0) {
        return fail("fsync", errno);
    }
    // Ownership is released first, so the descriptor is not closed a second time on return.
    if (::close(fd.release()) != 0) {
        return fail("close", errno);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        return fail("rename", errno);
    }
    // Makes the rename itself durable; a failure here loses nothing.
    if (const UniqueFd directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); directory) {
        ::fsync(directory.get());
    }
    return std::nullopt;
}

}  // namespace tolvane::support
