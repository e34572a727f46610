/*
 * Creates files, folders and links from paths relative to the scratch root and hands back their
 * full paths. Missing parent folders are made on the way, so callers need not create them first.
 */
#pragma once
// Builds small file trees for walk tests inside a scratch directory.

#include "support/ScratchDirectory.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tolvane::testing {

class TreeBuilder {
public:
    [[nodiscard]] const std::filesystem::path& root() const { return m_scratch.path(); }
    [[nodiscard]] std::filesystem::path operator/(const std::filesystem::path& relative) const {
        return root() / relative;
    }

    // A file of `size` bytes, creating its folders.
    std::filesystem::path file(const std::filesystem::path& relative, std::size_t size = 0) {
        const auto path = root() / relative;
        std::filesystem::create_directories(path.parent_path());
        // The temporary stream is closed at the end of this statement, so the bytes are written
        // out before the path is returned.
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        return path;
    }
    std::filesystem::path folder(const std::filesystem::path& relative) {
        const auto path = root() / relative;
        std::filesystem::create_directories(path);
        return path;
    }
    std::filesystem::path link(const std::filesystem::path& relative, const std::filesystem::path& target) {
        const auto path = root() / relative;
        std::filesystem::create_directories(path.parent_path());
        // The target is stored as given and need not exist; a relative one is read from the link's
        // own folder, not from the root.
        std::filesystem::create_symlink(target, path);
        return path;
    }
    // Sets the modification time to whole seconds since 1970.
    static void setModified(const std::filesystem::path& path, std::int64_t seconds) {
        const timeval times[2] = {{static_cast<time_t>(seconds), 0}, {static_cast<time_t>(seconds), 0}};
        // lutimes changes a link itself instead of its target.
        if (::lutimes(path.c_str(), times) != 0) {
            throw std::runtime_error("lutimes failed");
        }
    }

private:
    testsupport::ScratchDirectory m_scratch;
};

}  // namespace tolvane::testing
