#pragma once
// Whether a device number recorded earlier may name the file system a file
// is on now. A file system without a device of its own (FUSE, and with it
// every Brisma volume, tmpfs, overlay) is given an anonymous number (major 0)
// when it is mounted, the lowest one free then: mounted again, after a
// restart above all, the same volume may well get another. So two anonymous
// numbers are taken to be the same device, and the inode number (with
// whatever else the caller compares) decides; any other pair only when
// equal.

#include <sys/sysmacros.h>

#include <cstdint>

namespace tolvane::support {

[[nodiscard]] inline bool mayBeSameDevice(std::uint64_t recorded, std::uint64_t now) {
    return recorded == now || (major(recorded) == 0 && major(now) == 0);
}

}  // namespace tolvane::support
