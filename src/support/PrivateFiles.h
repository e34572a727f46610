#pragma once
// Folders and files that only their owner may read: the application's data
// (every registered path is in its store) and its settings. Modes are set
// explicitly, so a permissive umask gives no more access; what exists with
// more access is tightened.
//
// A folder of the user's own data is only used where no other user can put
// something of theirs in its place, as ssh holds its own files: the folder
// itself is no symbolic link and the user's own, and every folder above it,
// up to the root, as the kernel finds it (links on the way followed), is
// the user's or root's and cannot be written by others, unless it has the
// sticky bit (so /tmp may hold it). Checked once everything is made: what
// such folders hold cannot be swapped by another user afterwards.

#include <filesystem>
#include <stdexcept>

namespace tolvane::support {

// A folder of the user's own data that is refused; what() says which and why,
// in words for the user.
class UnsafeFolderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Makes `directory` and its missing parents (each 0700, whatever the umask)
// and leaves it 0700, or takes group and other access from an existing one.
// Throws UnsafeFolderError when it or a folder above it is refused (see
// above), std::filesystem::filesystem_error when it cannot be made or is no
// folder.
void makePrivateDirectory(const std::filesystem::path& directory);

// Makes `file` empty and 0600 when missing, or takes group and other access
// (and the execute bit) from an existing one. Throws std::filesystem::filesystem_error when it
// cannot be made.
void makePrivateFile(const std::filesystem::path& file);

// Takes group and other access (and the execute bit) from `file` when it
// exists.
void restrictToOwner(const std::filesystem::path& file);

}  // namespace tolvane::support
