/*
 * Status replies are held in thread-local storage, so no lock is taken and a scope on one thread
 * does not affect another. Scopes only count depth; at depth zero nothing is stored, so lookups
 * then miss. queryStatusOf searches here first, asks the volume on a miss, then notes the device
 * and offers the reply to keepStatus.
 */
#include "platform/StatusScope.h"

#include "platform/StatusCache.h"

#include <algorithm>
#include <set>
#include <utility>
#include <vector>

namespace tolvane::platform {
namespace {

struct ThreadStatus {
    int depth = 0;
    std::vector<std::pair<detail::StatusKey, protocol::StatusReply>> replies;  // a few files per operation
    // Outlives dropAllStatus, so a barred file stays barred until the outermost scope ends.
    std::set<std::pair<dev_t, ino_t>> uncached;
    std::vector<dev_t> volumeDevices;  // one or two
};

thread_local ThreadStatus t_status;

bool sameFile(const detail::StatusKey& key, dev_t dev, ino_t ino) {
    return key.dev == dev && key.ino == ino;
}

bool sameKey(const detail::StatusKey& a, const detail::StatusKey& b) {
    return sameFile(a, b.dev, b.ino) && a.ctime.tv_sec == b.ctime.tv_sec && a.ctime.tv_nsec == b.ctime.tv_nsec;
}

}  // namespace

StatusScope::StatusScope() {
    ++t_status.depth;
}

StatusScope::~StatusScope() {
    // Leaving an inner scope (2 to 1) keeps everything for the outer one; only 1 to 0 clears.
    if (--t_status.depth == 0) {
        t_status.replies.clear();
        t_status.uncached.clear();
        t_status.volumeDevices.clear();
    }
}

void StatusScope::forget(dev_t dev, ino_t ino) {
    detail::dropStatus(dev, ino);
}

namespace detail {

bool statusScopeActive() {
    return t_status.depth > 0;
}

bool findStatus(const StatusKey& key, bool byDescriptor, protocol::StatusReply* out) {
    for (const auto& [kept, reply] : t_status.replies) {
        // A reply kept at change time 10 still answers a descriptor whose key says 12, but a name
        // whose key says 12 misses.
        if (byDescriptor ? sameFile(kept, key.dev, key.ino) : sameKey(kept, key)) {
            *out = reply;
            return true;
        }
    }
    return false;
}

void keepStatus(const StatusKey& key, const protocol::StatusReply& reply) {
    if (t_status.depth == 0 || t_status.uncached.contains({key.dev, key.ino}))
        return;
    // One reply per file: an older change time is gone for good.
    std::erase_if(t_status.replies, [&](const auto& entry) { return sameFile(entry.first, key.dev, key.ino); });
    t_status.replies.emplace_back(key, reply);
}

void changeStatus(const StatusKey& key, const std::function<void(protocol::StatusReply&)>& change) {
    for (auto& [kept, reply] : t_status.replies) {
        if (sameFile(kept, key.dev, key.ino)) {
            change(reply);
            // Without the new key, the next lookup by name would miss the updated reply. If no
            // reply is kept, the change is not called and nothing is added.
            kept = key;
        }
    }
}

void dropStatus(dev_t dev, ino_t ino) {
    std::erase_if(t_status.replies, [&](const auto& entry) { return sameFile(entry.first, dev, ino); });
}

void neverKeepStatus(dev_t dev, ino_t ino) {
    if (t_status.depth == 0)
        return;
    dropStatus(dev, ino);
    t_status.uncached.insert({dev, ino});
}

void dropAllStatus() {
    t_status.replies.clear();
}

void noteVolumeDevice(dev_t dev) {
    if (t_status.depth > 0 && !isNotedVolumeDevice(dev))
        t_status.volumeDevices.push_back(dev);
}

bool isNotedVolumeDevice(dev_t dev) {
    return t_status.depth > 0 &&
           std::find(t_status.volumeDevices.begin(), t_status.volumeDevices.end(), dev) != t_status.volumeDevices.end();
}

}  // namespace detail
}  // namespace tolvane::platform
