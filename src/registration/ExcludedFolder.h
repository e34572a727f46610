#pragma once
// A folder that walks collecting files to compress or list leave out with
// everything under it: the application's data directory. Its open store
// must never be rewritten behind SQLite's back (replacing a live database
// file by rename can lose the writes made after the copy), and its other
// files are the application's own.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::registration {

class ExcludedFolder {
public:
    // The folder at `path`, its links resolved now. A folder that does not
    // exist (yet) holds nothing.
    explicit ExcludedFolder(const std::filesystem::path& path);

    // The application's data directory (models::dataDirectory()).
    [[nodiscard]] static ExcludedFolder dataDirectory();

    // True when `path` (links resolved) is the folder or lies below it.
    [[nodiscard]] bool contains(const std::filesystem::path& path) const;

    // True when a directory met during a walk, called `name`, with this
    // device and inode is the folder itself. Cheap for every other name.
    [[nodiscard]] bool isFolder(std::string_view name, dev_t device, ino_t inode) const;

    // The folder's last path component: only directories of this name can
    // be the folder (hard links to directories do not exist).
    [[nodiscard]] const std::string& name() const { return m_name; }

private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
    };
    std::optional<std::string> m_canonical;  // nothing when the folder does not exist
    std::optional<Identity> m_identity;
    std::string m_name;
};

}  // namespace tolvane::registration
