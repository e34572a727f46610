#pragma once
// Error helpers shared by the volume's classes; descriptors are owned by the
// project's one fd owner, support::UniqueFd.

#include "support/UniqueFd.h"

#include <cerrno>
#include <string>

namespace tolvane::volume {

using support::UniqueFd;

// A failed system call inside the volume: carries the errno that the FUSE
// request is answered with. Thrown within the volume, caught at the callback
// edge (Volume.cpp), never beyond it.
struct SysError {
    int err;
};

[[noreturn]] inline void throwErrno(int err = errno) {
    throw SysError{err == 0 ? EIO : err};
}

// Returns fd, or throws SysError when it is negative.
inline UniqueFd checkedFd(int fd) {
    if (fd < 0)
        throwErrno();
    return UniqueFd(fd);
}

// The /proc path of an open descriptor: reaches the same file for calls that
// refuse O_PATH descriptors (getxattr, open, chmod).
inline std::string procPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// The path of the file open at `fd` as the kernel names it ("" if unknown).
std::string procTarget(int fd);

}  // namespace tolvane::volume
