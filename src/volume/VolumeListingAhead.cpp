// Listings prepared before they are opened. A walk reads a folder whole,
// then goes into the first folder listed in it, or else on to the folder
// listed after it. So once a folder has been read to its end, a second
// worker prepares the one the walk opens next (up to a few chunks): the walk
// finds that folder ready too, and the two workers take turns. Only a walk
// does this (a listing opened right after another ended, or one prepared
// ahead itself): a folder listed now and then has nothing prepared for it
// that would expire unused. Such a listing is used only if nothing could
// have changed it since: no request that changes anything was answered
// meanwhile or is being handled, and the folder's change time (which every
// new, removed or renamed name moves, also behind the volume's back) is the
// same; one whose worker had read nothing yet is used as a fresh stream.

#include "volume/DirHandle.h"
#include "volume/Volume.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <sys/stat.h>

namespace tolvane::volume {
namespace {

using listing::Clock;
using listing::kFirstBatch;
using listing::kPreparedLifetime;

// A folder changed less than this long ago is not prepared ahead: a change
// within the same tick of the clock could leave its change time as it was.
constexpr auto kSettledFor = std::chrono::milliseconds(50);
// Listings prepared ahead at most (each holds a descriptor), the entries
// each, and the entries prepared per hold of its lock.
constexpr std::size_t kAheadListings = 2;
constexpr std::size_t kAheadEntries = 2048;
constexpr std::size_t kAheadStep = 64;
// A listing opened within this long of the end of another is taken for a
// walk's next folder (a walk opens the next folder at once; a program that
// lists a folder now and then leaves far longer between them).
constexpr auto kWalkGap = std::chrono::milliseconds(100);

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

std::shared_ptr<Inode> Volume::walkNext(DirHandle& handle) {
    if (!handle.plus || !handle.ended || handle.ahead || handle.walkedOn)
        return nullptr;
    handle.walkedOn = true;
    const auto previousEnd = Clock::time_point(
        Clock::duration(m_lastListingEnd.exchange(Clock::now().time_since_epoch().count(), std::memory_order_acq_rel)));
    // Only a walk reads one folder after another: a listing read on its own
    // (a writer's occasional look at its folder) prepares nothing that would
    // expire unused.
    if (!handle.walked && handle.openedAt - previousEnd > kWalkGap)
        return nullptr;
    // Having read a folder whole, a walk goes into its first folder, or on
    // to the folder listed after it.
    if (handle.firstFolder)
        return handle.firstFolder;
    std::lock_guard lock(handle.folder->refMutex);
    return handle.folder->nextFolder.lock();
}

void Volume::prepareAheadListing(DirHandle& handle, const std::stop_token& stop) {
    while (!stop.stop_requested()) {
        std::unique_lock lock(handle.mutex, std::try_to_lock);
        if (!lock.owns_lock() || handle.waiting.load() > 0 || !handle.ahead || handle.closed || handle.ended ||
            handle.prepared.size() >= kAheadEntries) {
            return;
        }
        try {
            prepareAheadStep(handle);
            if (handle.closed)
                return;
            const bool fresh = handle.prepared.empty();
            const std::size_t before = handle.prepared.size();
            if (prepareEntries(handle, true, kAheadStep) && fresh)
                handle.preparedAt = Clock::now();
            listing::counts.add(listing::counts.aheadEntries, handle.prepared.size() - before);
        } catch (...) {
            // Whoever opens the folder reads it itself.
            dropPrepared(handle);
            handle.closed = true;
            return;
        }
    }
}

void Volume::prepareAhead(const std::shared_ptr<Inode>& folder) {
    if (folder->kind != Inode::Kind::Backing || folder->type != S_IFDIR || isRoot(*folder))
        return;
    auto handle = std::make_shared<DirHandle>();
    handle->folder = folder;
    handle->plus = true;
    handle->ahead = true;
    handle->batch = std::max(m_firstBatch.load(std::memory_order_relaxed), kFirstBatch);
    std::shared_ptr<DirHandle> evicted;
    {
        std::lock_guard lock(m_aheadMutex);
        if (std::any_of(m_ahead.begin(), m_ahead.end(), [&](const auto& h) { return h->folder == folder; }))
            return;
        if (m_ahead.size() >= kAheadListings) {
            evicted = std::move(m_ahead.front());
            m_ahead.erase(m_ahead.begin());
        }
        m_ahead.push_back(handle);
    }
    if (evicted) {
        ++evicted->waiting;
        std::lock_guard lock(evicted->mutex);
        --evicted->waiting;
        evicted->closed = true;
        dropPrepared(*evicted);
    }
    listing::counts.add(listing::counts.aheadStarted);
    schedulePreparation(handle, true);
}

void Volume::prepareAheadStep(DirHandle& handle) {
    if (handle.stamped)
        return;
    // Counted first: a change answered from here on stops the listing's use.
    handle.changes = m_changes.load(std::memory_order_acquire);
    if (handle.dir == nullptr)
        handle.dir = openListingStream(folderFd(*handle.folder).get());
    struct stat st {};
    timespec now{};
    if (::fstat(::dirfd(handle.dir), &st) != 0 || ::clock_gettime(CLOCK_REALTIME, &now) != 0) {
        handle.closed = true;
        return;
    }
    const auto age = std::chrono::seconds(now.tv_sec - st.st_ctim.tv_sec) +
                     std::chrono::nanoseconds(now.tv_nsec - st.st_ctim.tv_nsec);
    if (age < kSettledFor) {
        handle.closed = true;
        return;
    }
    handle.folderCtime = st.st_ctim;
    handle.folderMtime = st.st_mtim;
    handle.stamped = true;
}

std::shared_ptr<DirHandle> Volume::takeAhead(Inode& folder) {
    std::shared_ptr<DirHandle> handle;
    {
        std::lock_guard lock(m_aheadMutex);
        const auto it =
            std::find_if(m_ahead.begin(), m_ahead.end(), [&](const auto& h) { return h->folder.get() == &folder; });
        if (it == m_ahead.end())
            return nullptr;
        handle = std::move(*it);
        m_ahead.erase(it);
    }
    ++handle->waiting;
    std::lock_guard lock(handle->mutex);
    --handle->waiting;
    struct stat st {};
    const bool exact = !handle->closed && handle->stamped && !handle->prepared.empty() &&
                       Clock::now() - handle->preparedAt <= kPreparedLifetime &&
                       m_changesInFlight.load(std::memory_order_acquire) == 0 &&
                       handle->changes == m_changes.load(std::memory_order_acquire) &&
                       ::fstat(::dirfd(handle->dir), &st) == 0 && sameTime(st.st_ctim, handle->folderCtime) &&
                       sameTime(st.st_mtim, handle->folderMtime);
    // A walk that came before the worker read anything: the stream the
    // worker opened is as fresh as a new one, and is used.
    const bool untouched = !handle->closed && handle->dir != nullptr && handle->prepared.empty() &&
                           handle->position == 0 && !handle->ended;
    if (!exact && !untouched) {
        handle->closed = true;
        dropPrepared(*handle);
        return nullptr;
    }
    handle->ahead = false;
    listing::counts.add(listing::counts.aheadUsed);
    listing::counts.add(listing::counts.aheadEntriesUsed, handle->prepared.size());
    return handle;
}

}  // namespace tolvane::volume
