/*
 * Parses the kernel release from the left, up to three numbers parted by dots, and stops at the
 * first character that does not fit, so suffixes are ignored.
 */
#include "gate/OsVersion.h"

#include <array>
#include <charconv>
#include <sys/utsname.h>

namespace tolvane::gate {

VersionNumber osVersionFromRelease(std::string_view release) {
    std::array<std::int64_t, 3> parts{0, 0, 0};
    const char* cursor = release.data();
    const char* const end = release.data() + release.size();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto [next, error] = std::from_chars(cursor, end, parts[i]);
        if (error != std::errc()) {
            parts[i] = 0;
            break;
        }
        cursor = next;
        // In "6.8-rc1" the 8 is followed by '-', so reading ends here and the patch stays 0.
        if (cursor == end || *cursor != '.') {
            break;
        }
        ++cursor;
    }
    return VersionNumber::fromOsVersion(parts[0], parts[1], parts[2]);
}

VersionNumber runningOsVersion() {
    struct utsname names {};
    if (::uname(&names) != 0) {
        return VersionNumber::fromOsVersion(0, 0, 0);
    }
    return osVersionFromRelease(names.release);
}

}  // namespace tolvane::gate
