#pragma once
// Whole-file replacement that a concurrent reader sees either before or
// after, never half done, and that a crash leaves as one or the other.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace tolvane::support {

// Why a replacement failed: the system call and its errno.
struct AtomicWriteFailure {
    std::string_view call;  // "open", "write", "fsync", "close" or "rename"; static text
    int error = 0;
};

// Writes `bytes` to a new hidden file beside `path` (created O_EXCL |
// O_NOFOLLOW, mode 0644 less the umask), flushes it to disk and renames it
// over `path`, then flushes the directory so that the rename lasts too.
// Nothing on success. On failure the failed call, with the new file
// removed and `path` unchanged. The folder of `path` must exist.
// Thread-safe; concurrent writers of one path leave one whole version.
[[nodiscard]] std::optional<AtomicWriteFailure> writeFileAtomically(const std::filesystem::path& path,
                                                                    std::span<const std::byte> bytes);

}  // namespace tolvane::support
