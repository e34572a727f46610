#pragma once
// Whole-file copy between descriptors, inside the kernel.

#include "volume/SysError.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tolvane::volume {

// Copies everything `from` holds, from its start, to the start of `to`;
// throws SysError on failure. The descriptors' own offsets stay unchanged.
inline void copyAll(int from, int to) {
    loff_t in = 0, out = 0;
    for (;;) {
        const ssize_t n = ::copy_file_range(from, &in, to, &out, 1 << 30, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno();
        }
        if (n == 0)
            return;
    }
}

}  // namespace tolvane::volume
