/*
 * Reads a location's modification time and, on request, its size with one statx call, giving each
 * value only when the kernel reports it as filled in.
 */
#include "scanning/FileAttributes.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

namespace tolvane::scanning {

FileAttributes fileAttributes(std::string_view path, bool includeSize) {
    // statx needs a terminated string, which a string_view does not promise.
    const std::string terminated(path);
    struct statx st {};
    const unsigned mask = STATX_MTIME | STATX_TYPE | (includeSize ? STATX_SIZE : 0u);
    if (::statx(AT_FDCWD, terminated.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, mask, &st) != 0) {
        return {};
    }
    FileAttributes attributes;
    // The returned mask can lack fields that were requested, so each is checked before use.
    if ((st.stx_mask & STATX_MTIME) != 0) {
        const auto since = std::chrono::seconds(st.stx_mtime.tv_sec) + std::chrono::nanoseconds(st.stx_mtime.tv_nsec);
        attributes.mtime = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(since));
    }
    const bool isFolder = (st.stx_mask & STATX_TYPE) != 0 && S_ISDIR(st.stx_mode);
    if (includeSize && !isFolder && (st.stx_mask & STATX_SIZE) != 0) {
        attributes.size = st.stx_size;
    }
    return attributes;
}

}  // namespace tolvane::scanning
