#pragma once
// The directory walk under the search and the count: depth-first, entries
// in directory order, symbolic links never followed, entries and folders
// that cannot be read passed over. Failures that are not about one entry
// (EMFILE, ENFILE, ENOMEM, EIO, a listing that breaks off) end the walk with
// TreeWalkError instead: a shortened result would look complete. It works with readdir and fstatat
// relative to the open folder and reads a file's status only when the
// visitor asks; on a decmpfs volume the status comes from the platform
// layer, so BSD flags (UF_HIDDEN) are real there.

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tolvane::registration::detail {

enum class EntryType { regular, directory, symbolicLink, other };

struct EntryStatus {
    mode_t mode = 0;
    std::uint64_t size = 0;
    timespec mtime{};
    std::uint32_t flags = 0;  // BSD flags; 0 off a decmpfs volume
    dev_t device = 0;
    ino_t inode = 0;
};

class TreeWalk;

class WalkEntry {
public:
    // The entry's full path (root path, "/", relative path): bytes.
    [[nodiscard]] const std::string& path() const { return m_path; }
    [[nodiscard]] std::string_view name() const { return std::string_view(m_path).substr(m_nameOffset); }
    // From the directory listing, or from the entry's status where the
    // listing does not say.
    [[nodiscard]] EntryType type() const { return m_type; }
    // A directory whose name marks it as a package.
    [[nodiscard]] bool isPackage() const { return m_type == EntryType::directory && m_isPackage; }
    // The entry's own status (never following a link), read once; nothing
    // when it cannot be read (TreeWalkError for the failures above).
    [[nodiscard]] const std::optional<EntryStatus>& status();

private:
    friend class TreeWalk;
    explicit WalkEntry(std::string& path) : m_path(path) {}

    std::string& m_path;
    std::size_t m_nameOffset = 0;
    int m_directoryFd = -1;
    bool m_onDecmpfsVolume = false;
    EntryType m_type = EntryType::other;
    bool m_isPackage = false;
    bool m_statusRead = false;
    std::optional<EntryStatus> m_status;
};

enum class Descend { yes, no };

// Calls `visit` for every entry below `root` (not the root itself), in
// depth-first pre-order; descends into a directory only when `recursive`
// and `visit` answered Descend::yes. An exception from `visit` ends the
// walk and propagates. Returns false, visiting nothing, when the root
// cannot be opened as a directory (a symbolic link as root is followed),
// with errno saying why; throws TreeWalkError as above.
[[nodiscard]] bool walkTree(const std::filesystem::path& root, bool recursive,
                            const std::function<Descend(WalkEntry&)>& visit);

}  // namespace tolvane::registration::detail
