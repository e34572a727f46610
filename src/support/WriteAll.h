#pragma once
// write(2) until every byte is out.

#include <cstddef>
#include <span>

namespace tolvane::support {

// Writes all of `bytes` to `fd`, retrying after EINTR and after short
// writes. 0 on success, otherwise the errno of the failed write (EIO where
// write made no progress); what was written before a failure stays written.
[[nodiscard]] int writeAll(int fd, std::span<const std::byte> bytes);

}  // namespace tolvane::support
