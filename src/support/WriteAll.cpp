/*
 * Loops over write(2), shrinking the span by what each call took, so an empty span returns 0
 * without a call.
 */
#include "support/WriteAll.h"

#include <cerrno>
#include <unistd.h>

namespace tolvane::support {

int writeAll(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        // Without this, a write that takes nothing would loop forever.
        if (written == 0) {
            return EIO;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return 0;
}

}  // namespace tolvane::support
