#pragma once
// Removes work files that a crash or a forced quit left behind.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>

namespace tolvane::compression {

// Removes, in list order, each of `urls` that is certainly an abandoned work
// file of compression/WorkFile.h: its extension is exactly "slimtmp" (case
// matters), it is a regular file (a final symbolic link is not followed), its
// inode last changed at least `minimumAgeSeconds` before `now` (whole seconds
// of the status-change time; the modification time is copied from the
// replaced file and proves nothing), and it carries a non-empty marker
// attribute. Anything else is left alone silently. A failed removal is logged
// and the sweep goes on. Returns the number of files removed; never throws.
//
// Blocks on file-system calls: run it off the GUI thread, and only while no
// compress or decompress operation runs.
[[nodiscard]] std::int64_t removeSlimtmpLeftovers(std::span<const std::filesystem::path> urls, double minimumAgeSeconds,
                                                  std::chrono::system_clock::time_point now);

}  // namespace tolvane::compression
