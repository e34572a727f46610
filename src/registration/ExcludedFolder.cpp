/*
 * Recognises one folder by its resolved path or by its device and inode. The constructor resolves
 * the folder once, and both tests answer from what it stored then.
 */
#include "registration/ExcludedFolder.h"

#include "models/DataDirectory.h"
#include "registration/PlacePaths.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <memory>

namespace tolvane::registration {

namespace {

std::optional<std::string> realPath(const std::filesystem::path& path) {
    // Given a null buffer, realpath allocates the result with malloc, so it must be released with
    // free.
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) {
        return std::nullopt;
    }
    return std::string(resolved.get());
}

}  // namespace

ExcludedFolder::ExcludedFolder(const std::filesystem::path& path)
    : m_canonical(realPath(path)), m_name(lastPathComponent(path)) {
    struct stat status {};
    if (m_canonical && ::stat(m_canonical->c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
        m_identity = Identity{status.st_dev, status.st_ino};
        m_name = lastPathComponent(*m_canonical);
    } else {
        // A path that resolves to something other than a directory counts as missing: path and
        // identity are either both set or both empty.
        m_canonical.reset();
    }
}

ExcludedFolder ExcludedFolder::dataDirectory() {
    return ExcludedFolder(models::dataDirectory());
}

bool ExcludedFolder::contains(const std::filesystem::path& path) const {
    if (!m_canonical) {
        return false;
    }
    // A path that does not exist resolves as far as it exists.
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path), error);
    if (error) {
        return false;
    }
    const std::string text = trimmedPathText(resolved);
    // Below "/" the general test would fail, since in "/usr" the character at index 1 is not a
    // "/".
    if (*m_canonical == "/") {
        return true;
    }
    return text == *m_canonical ||
           (text.size() > m_canonical->size() && text.starts_with(*m_canonical) && text[m_canonical->size()] == '/');
}

bool ExcludedFolder::isFolder(std::string_view name, dev_t device, ino_t inode) const {
    // Inode numbers are unique only within one file system, hence the device.
    return m_identity && name == m_name && m_identity->device == device && m_identity->inode == inode;
}

}  // namespace tolvane::registration
