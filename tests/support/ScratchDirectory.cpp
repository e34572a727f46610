/*
 * Makes a uniquely named directory and takes it down in two passes, first giving the owner full
 * rights on the subfolders, then removing the tree. Teardown errors are dropped, as a destructor
 * must not throw.
 */
#include "support/ScratchDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace tolvane::testsupport {

ScratchDirectory::ScratchDirectory() {
    // mkdtemp replaces the six X in place, so afterwards this string is the real path.
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-test-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    }
    m_path = pattern;
}

ScratchDirectory::~ScratchDirectory() {
    namespace fs = std::filesystem;
    std::error_code ignored;
    // Unreadable folders made by a test must not stop the cleanup.
    for (auto it = fs::recursive_directory_iterator(m_path, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // Rights are added before the iterator steps on, so it can then enter the folder. Links
        // are left out because permissions would follow them out of the tree.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(m_path, ignored);
}

}  // namespace tolvane::testsupport
