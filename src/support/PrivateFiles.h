#pragma once
// Folders and files that only their owner may read: the application's data
// (every registered path is in its store) and its settings. Modes are set
// explicitly, so a permissive umask gives no more access; what exists with
// more access is tightened.

#include <filesystem>

namespace tolvane::support {

// Makes `directory` (missing parents as the umask has them) and leaves it
// 0700, or takes group and other access from an existing one. Throws
// std::filesystem::filesystem_error when it cannot be made or is no folder.
void makePrivateDirectory(const std::filesystem::path& directory);

// Makes `file` empty and 0600 when missing, or takes group and other access
// (and the execute bit) from an existing one. Throws std::filesystem::filesystem_error when it
// cannot be made.
void makePrivateFile(const std::filesystem::path& file);

// Takes group and other access (and the execute bit) from `file` when it
// exists.
void restrictToOwner(const std::filesystem::path& file);

}  // namespace tolvane::support
