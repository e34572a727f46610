#pragma once
// The content modification date and size of a location in one statx call.
// Any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tolvane::scanning {

struct FileAttributes {
    std::optional<std::uint64_t> size;
    std::optional<std::chrono::system_clock::time_point> mtime;

    friend bool operator==(const FileAttributes&, const FileAttributes&) = default;
};

// Both absent when the query fails (nothing there, no permission). A
// symbolic link is not followed. The size is given only when `includeSize`
// holds and the location is not a folder.
[[nodiscard]] FileAttributes fileAttributes(std::string_view path, bool includeSize);

}  // namespace tolvane::scanning
