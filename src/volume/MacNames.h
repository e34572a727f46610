#pragma once
// The file flags and attribute names the volume gives their macOS meaning,
// and who asked: several request handlers check the same things.

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tolvane::volume {

inline constexpr std::uint32_t kCompressedFlag = 0x20;        // UF_COMPRESSED
inline constexpr std::uint32_t kSuperUserFlags = 0xffff0000;  // SF_* live in the upper half
inline constexpr const char* kDecmpfsName = "com.apple.decmpfs";
inline constexpr const char* kResourceForkName = "com.apple.ResourceFork";

// Whether the caller of `req` belongs to `gid`, as its primary group or one
// of its supplementary groups (a file's group permission bits apply to it,
// and chmod(2) keeps a set-group-ID bit, only then).
inline bool callerInGroup(fuse_req_t req, gid_t gid) {
    if (fuse_req_ctx(req)->gid == gid)
        return true;
    std::vector<gid_t> groups(64);
    int count = fuse_req_getgroups(req, static_cast<int>(groups.size()), groups.data());
    if (count > static_cast<int>(groups.size())) {
        groups.resize(static_cast<std::size_t>(count));
        count = fuse_req_getgroups(req, count, groups.data());
    }
    groups.resize(static_cast<std::size_t>(std::clamp(count, 0, static_cast<int>(groups.size()))));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

}  // namespace tolvane::volume
