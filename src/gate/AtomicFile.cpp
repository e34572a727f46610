/*
 * Writes the bytes to a uniquely named temporary file beside the target, flushes it, and then
 * renames it over the target, so the old content stays in place until the new one is complete.
 */
#include "gate/AtomicFile.h"

#include "support/UniqueFd.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace tolvane::gate {

namespace {
std::string describe(int error) { return std::generic_category().message(error); }
}  // namespace

std::optional<std::string> writeFileAtomically(const std::filesystem::path& path, std::span<const std::byte> bytes) {
    const std::string pattern = path.native() + ".XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    support::UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd) {
        return describe(errno);
    }
    // The error arrives as an argument, read from errno before unlink can overwrite it.
    const auto fail = [&](int error) -> std::optional<std::string> {
        ::unlink(name.data());
        return describe(error);
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno);
        }
        // write may take fewer bytes than asked, so the loop resumes after those already written.
        written += static_cast<std::size_t>(n);
    }
    // mkostemp creates the file with mode 0600, hence the fchmod.
    if (::fchmod(fd.get(), 0644) != 0 || ::fsync(fd.get()) != 0) {
        return fail(errno);
    }
    if (::close(fd.release()) != 0) {
        return fail(errno);
    }
    if (::rename(name.data(), path.c_str()) != 0) {
        return fail(errno);
    }
    return std::nullopt;
}

}  // namespace tolvane::gate
