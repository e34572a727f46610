#include "compression/batch/SlimtmpSweeper.h"

#include "compression/WorkFile.h"
#include "platform/Platform.h"
#include "support/Log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace tolvane::compression {

using support::compressionLog;

namespace {

// Whether `url` passes every test that makes it certainly an abandoned work
// file of ours. Each failed test, including a failed call, leaves it alone.
bool isAbandonedWorkFile(const std::filesystem::path& url, double minimumAgeSeconds,
                         std::chrono::system_clock::time_point now) {
    if (url.extension().native() != std::string(".") + kSlimtmpExtension) {
        return false;
    }
    platform::FileStatus status;
    if (platform::lstat(url.c_str(), &status) != 0 || !S_ISREG(status.mode)) {
        return false;
    }
    // The status-change time, not the modification time: the metadata copy
    // gives a work file the modification time of the file it replaces.
    const auto changed = std::chrono::system_clock::from_time_t(status.ctime.tv_sec);
    const double age = std::chrono::duration<double>(now - changed).count();
    if (!(age >= minimumAgeSeconds)) {
        return false;
    }
    return platform::getxattr(url.c_str(), kSlimtmpMarkerXattr, nullptr, 0, 0, platform::XATTR_NOFOLLOW) > 0;
}

}  // namespace

std::int64_t removeSlimtmpLeftovers(std::span<const std::filesystem::path> urls, double minimumAgeSeconds,
                                    std::chrono::system_clock::time_point now) {
    std::int64_t removed = 0;
    for (const std::filesystem::path& url : urls) {
        if (!isAbandonedWorkFile(url, minimumAgeSeconds, now)) {
            continue;
        }
        if (::unlink(url.c_str()) == 0) {
            ++removed;
        } else {
            const int error = errno;
            const std::string description = "\u201c" + url.filename().native() + "\u201d couldn\u2019t be removed: " +
                                            std::generic_category().message(error);
            compressionLog.notice("slimtmp leftover removal failed: %{public}s", description);
        }
    }
    if (removed > 0) {
        compressionLog.notice("removed %{public}ld slimtmp leftover(s)", removed);
    }
    return removed;
}

}  // namespace tolvane::compression
