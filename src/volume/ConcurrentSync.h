#pragma once
// Flushes several descriptors at once. Each fsync still returns only when its
// file is on the disk, so nothing is promised earlier; but a journalling file
// system commits flushes that are waiting together in one transaction and one
// cache flush of the device, where flushes one after another pay a commit and
// a device flush each.

#include "volume/SysError.h"

#include <cerrno>
#include <span>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace tolvane::volume {

// Throws SysError with the first failure, after every flush has ended.
inline void syncConcurrently(std::span<const int> fds) {
    std::vector<int> errors(fds.size(), 0);
    const auto syncOne = [&](std::size_t i) {
        while (::fsync(fds[i]) != 0) {
            if (errno != EINTR) {
                errors[i] = errno;
                return;
            }
        }
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(fds.size());
        for (std::size_t i = 1; i < fds.size(); ++i) {
            try {
                helpers.emplace_back(syncOne, i);
            } catch (const std::system_error&) {
                syncOne(i);  // no thread to spare: in turn, as before
            }
        }
        if (!fds.empty())
            syncOne(0);
    }
    for (const int error : errors) {
        if (error != 0)
            throwErrno(error);
    }
}

}  // namespace tolvane::volume
