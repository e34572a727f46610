// Folder listings. A listing with attributes (readdirplus) registers every
// entry it returns, so a walk that stats each entry costs one request per
// listing chunk instead of one lookup per entry.
//
// A walk asks for one chunk at a time and the kernel then spends as long on
// the reply (making a name and an inode of each entry) as the volume spent
// preparing it. So once a chunk is answered, a worker prepares the next one
// of the same folder (reads and stats its entries) while the kernel takes in
// the last; the next request then finds it ready. Prepared entries are used
// only while fresh and only for the position they were read at.
//
// A walk reads a folder whole, then goes into the first folder listed in
// it, or else on to the folder listed after it. So once a folder has been
// read to its end, a second worker prepares the one the walk opens next (up
// to a few chunks): the walk finds that folder ready too, and the two
// workers take turns. Such a
// listing is used only if nothing could have changed it since: no request
// that changes anything was answered meanwhile, and the folder's change time
// (which every new, removed or renamed name moves, also behind the volume's
// back) is the same.

#include "platform/VolumeProtocol.h"
#include "volume/Volume.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <chrono>
#include <cstring>
#include <deque>
#include <cstddef>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace tolvane::volume {
namespace {

namespace protocol = platform::protocol;
using Clock = std::chrono::steady_clock;

// Prepared entries older than this are read again: a listing tells how the
// folder was a moment ago, not a while ago.
constexpr auto kPreparedLifetime = std::chrono::milliseconds(100);
// A folder changed less than this long ago is not prepared ahead: a change
// within the same tick of the clock could leave its change time as it was.
constexpr auto kSettledFor = std::chrono::milliseconds(50);
// Listings prepared ahead at most (each holds a descriptor), the entries
// each, and the entries prepared per hold of its lock.
constexpr std::size_t kAheadListings = 2;
constexpr std::size_t kAheadEntries = 2048;
constexpr std::size_t kAheadStep = 64;
// Entries prepared at once when nothing tells how many the next reply takes.
constexpr std::size_t kFirstBatch = 64;
constexpr std::size_t kMaxBatch = 1024;

bool isReservedRootName(const char* name) {
    return std::string_view(name).starts_with(protocol::kReservedPrefix);
}

bool isDotOrDotDot(std::string_view name) {
    return name == "." || name == "..";
}

}  // namespace

// An entry read from the folder, with its attributes and registered Inode
// when the listing carries attributes (no lookup counted until it is given
// to the kernel).
struct DirEntry {
    std::string name;
    off_t next = 0;
    fuse_entry_param param{};
    std::shared_ptr<Inode> inode;
};

// The entries read ahead, oldest first, in one buffer that serves reply
// after reply: a walk prepares an entry for every file it meets.
class PreparedEntries {
public:
    [[nodiscard]] bool empty() const { return m_head == m_entries.size(); }
    [[nodiscard]] std::size_t size() const { return m_entries.size() - m_head; }
    DirEntry& front() { return m_entries[m_head]; }
    DirEntry& operator[](std::size_t i) { return m_entries[m_head + i]; }
    DirEntry& emplace_back() { return m_entries.emplace_back(); }
    void pop_front() {
        ++m_head;
        // The entries given out go once they outnumber those left.
        if (m_head == m_entries.size()) {
            clear();
        } else if (m_head >= 64 && 2 * m_head >= m_entries.size()) {
            m_entries.erase(m_entries.begin(), m_entries.begin() + static_cast<std::ptrdiff_t>(m_head));
            m_head = 0;
        }
    }
    void clear() {
        m_entries.clear();
        m_head = 0;
    }
    auto begin() { return m_entries.begin() + static_cast<std::ptrdiff_t>(m_head); }
    auto end() { return m_entries.end(); }

private:
    std::vector<DirEntry> m_entries;
    std::size_t m_head = 0;
};

// An open directory: its stream, and the entries read ahead of the kernel.
// `mutex` serialises the requests on the handle and the worker preparing it.
struct DirHandle {
    std::mutex mutex;
    DIR* dir = nullptr;
    std::shared_ptr<Inode> folder;
    bool atRoot = false;
    off_t position = 0;        // where the next reply starts
    PreparedEntries prepared;  // the entries from `position` on
    Clock::time_point preparedAt;
    bool ended = false;     // the stream is at its end
    bool plus = false;      // the last request asked for attributes
    std::size_t batch = 0;  // entries the last reply took (0: none yet)
    bool closed = false;
    // Requests waiting for `mutex`: the worker preparing ahead lets them go
    // first.
    std::atomic<int> waiting{0};
    // The last folder among the entries prepared: the next one listed
    // becomes its Inode::nextFolder.
    std::shared_ptr<Inode> lastFolder;
    std::shared_ptr<Inode> firstFolder;
    bool walkedOn = false;  // the folder a walk opens next was named
    // Prepared ahead (no request opened it yet): the folder's times and the
    // count of changing requests when its entries were first read.
    bool ahead = false;
    bool stamped = false;
    timespec folderCtime{};
    timespec folderMtime{};
    std::uint64_t changes = 0;

    DirHandle() = default;
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    ~DirHandle() {
        if (dir != nullptr)
            ::closedir(dir);
    }
};

namespace {

std::shared_ptr<DirHandle>& handleOf(fuse_file_info* fi) {
    return *reinterpret_cast<std::shared_ptr<DirHandle>*>(fi->fh);
}

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Opens the stream of `folder` (open at `folderFd`).
DIR* openStream(int folderFd) {
    UniqueFd fd = checkedFd(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = ::fdopendir(fd.get());
    if (dir == nullptr)
        throwErrno();
    (void)fd.release();
    return dir;
}

}  // namespace

void Volume::opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    Inode& inode = inodeOf(ino);
    if (inode.kind != Inode::Kind::Backing)
        throwErrno(ENOTDIR);
    std::shared_ptr<DirHandle> handle = takeAhead(inode);
    if (!handle) {
        handle = std::make_shared<DirHandle>();
        handle->dir = openStream(folderFd(inode).get());
        handle->folder = sharedInode(ino);
        handle->atRoot = ino == FUSE_ROOT_ID;
    }
    auto owner = std::make_unique<std::shared_ptr<DirHandle>>(std::move(handle));
    fi->fh = reinterpret_cast<std::uint64_t>(owner.get());
    fi->cache_readdir = 0;
    fi->keep_cache = 0;
    if (fuse_reply_open(req, fi) == 0)
        (void)owner.release();
}

void Volume::dropPrepared(DirHandle& handle) {
    std::vector<std::shared_ptr<Inode>> inodes;
    for (DirEntry& entry : handle.prepared) {
        if (entry.inode)
            inodes.push_back(std::move(entry.inode));
    }
    handle.prepared.clear();
    releaseUnlooked(inodes);
    if (handle.dir != nullptr)
        ::seekdir(handle.dir, handle.position);
    handle.ended = false;
}

bool Volume::prepareEntries(DirHandle& handle, bool plus, std::size_t count) {
    const int dirFd = ::dirfd(handle.dir);
    // The entries read now that carry attributes: their status first, then
    // their Inodes with one hold of the table's lock, then their attributes.
    struct Found {
        std::size_t index;  // in handle.prepared
        struct stat st;
        Identity id;
    };
    thread_local std::vector<Found> found;
    thread_local std::vector<ListedEntry> listed;
    thread_local std::vector<std::shared_ptr<Inode>> inodes;
    found.clear();
    std::size_t added = 0;
    while (added < count) {
        errno = 0;
        const dirent* raw = ::readdir(handle.dir);
        if (raw == nullptr) {
            if (errno != 0 && added == 0 && handle.prepared.empty())
                throwErrno();
            if (errno == 0)
                handle.ended = true;
            break;
        }
        if (handle.atRoot && isReservedRootName(raw->d_name))
            continue;
        DirEntry& entry = handle.prepared.emplace_back();
        entry.name = raw->d_name;
        entry.next = raw->d_off;
        entry.param.attr.st_ino = raw->d_ino;
        entry.param.attr.st_mode = static_cast<mode_t>(DTTOIF(raw->d_type));
        ++added;
        if (!plus || isDotOrDotDot(entry.name))
            continue;
        Found& f = found.emplace_back();
        f.index = handle.prepared.size() - 1;
        // Gone meanwhile: the kernel looks it up itself when it needs it.
        if (statEntry(dirFd, entry.name.c_str(), 0, &f.st, &f.id) != 0)
            found.pop_back();
    }
    if (found.empty())
        return added > 0;
    listed.clear();
    for (const Found& f : found)
        listed.push_back({handle.prepared[f.index].name.c_str(), &f.id});
    registerListed(*handle.folder, listed, inodes);
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Found& f = found[i];
        DirEntry& entry = handle.prepared[f.index];
        entry.inode = std::move(inodes[i]);
        if (S_ISDIR(f.st.st_mode)) {
            if (handle.lastFolder) {
                std::lock_guard lock(handle.lastFolder->refMutex);
                handle.lastFolder->nextFolder = entry.inode;
            } else {
                handle.firstFolder = entry.inode;
            }
            handle.lastFolder = entry.inode;
        }
        try {
            const EntryAt at{dirFd, entry.name.c_str()};
            entry.param.attr = attributes(*entry.inode, &f.st, &at);
            entry.param.ino = reinterpret_cast<fuse_ino_t>(entry.inode.get());
            entry.param.attr_timeout = kCacheSeconds;
            entry.param.entry_timeout = entryTimeout(f.st.st_mode);
        } catch (const SysError&) {
            // Listed without attributes (an entry without inode number
            // carries no lookup).
            const ino_t number = entry.param.attr.st_ino;
            entry.param = {};
            entry.param.attr.st_ino = number;
            entry.param.attr.st_mode = f.st.st_mode & S_IFMT;
            entry.inode.reset();
        }
    }
    inodes.clear();
    return true;
}

void Volume::readdir(fuse_req_t req, fuse_ino_t, std::size_t size, off_t offset, fuse_file_info* fi, bool plus) {
    const std::shared_ptr<DirHandle> shared = handleOf(fi);
    DirHandle& handle = *shared;
    ++handle.waiting;
    std::unique_lock lock(handle.mutex);
    --handle.waiting;
    if (offset != handle.position || plus != handle.plus ||
        (!handle.prepared.empty() && Clock::now() - handle.preparedAt > kPreparedLifetime)) {
        handle.position = offset;
        handle.plus = plus;
        dropPrepared(handle);
    }
    if (handle.batch == 0) {
        // About as many as the first reply holds (an entry with attributes
        // takes about this much room), instead of a few at a time.
        const std::size_t perEntry = plus ? 176 : 32;
        handle.batch = std::clamp(size / perEntry, kFirstBatch, kMaxBatch);
        if (plus)
            m_firstBatch.store(handle.batch, std::memory_order_relaxed);
    }
    thread_local std::vector<char> buffer;
    if (buffer.size() < size)
        buffer.resize(size);
    // Given to the kernel in this reply: one lookup each.
    thread_local std::vector<std::shared_ptr<Inode>> counted;
    counted.clear();
    std::size_t used = 0;
    std::size_t taken = 0;
    for (;;) {
        if (handle.prepared.empty()) {
            const std::size_t wanted = taken < handle.batch ? handle.batch - taken : kFirstBatch / 4;
            try {
                if (handle.ended || !prepareEntries(handle, plus, wanted))
                    break;
            } catch (const SysError&) {
                if (taken == 0)
                    throw;
                break;  // the entries taken go out; the next request meets the error
            }
            handle.preparedAt = Clock::now();
            continue;
        }
        DirEntry& entry = handle.prepared.front();
        const std::size_t entrySize = plus ? fuse_add_direntry_plus(req, buffer.data() + used, size - used,
                                                                    entry.name.c_str(), &entry.param, entry.next)
                                           : fuse_add_direntry(req, buffer.data() + used, size - used,
                                                               entry.name.c_str(), &entry.param.attr, entry.next);
        if (entrySize > size - used)
            break;
        used += entrySize;
        if (entry.inode)
            counted.push_back(std::move(entry.inode));
        handle.position = entry.next;
        handle.prepared.pop_front();
        ++taken;
    }
    countLookups(counted);
    if (taken > 0)
        handle.batch = std::min(taken, kMaxBatch);
    const bool more = plus && taken > 0 && !handle.ended;
    const std::shared_ptr<Inode> next = walkNext(handle);
    lock.unlock();
    if (fuse_reply_buf(req, buffer.data(), used) != 0) {
        // The reply never reached the kernel (the call was interrupted): it
        // will never forget these entries.
        for (const auto& inode : counted)
            forgetOne(*inode, 1);
    }
    counted.clear();
    if (more)
        schedulePreparation(shared);
    if (next)
        prepareAhead(next);
}

std::shared_ptr<Inode> Volume::walkNext(DirHandle& handle) {
    if (!handle.plus || !handle.ended || handle.ahead || handle.walkedOn)
        return nullptr;
    handle.walkedOn = true;
    // Having read a folder whole, a walk goes into its first folder, or on
    // to the folder listed after it.
    if (handle.firstFolder)
        return handle.firstFolder;
    std::lock_guard lock(handle.folder->refMutex);
    return handle.folder->nextFolder.lock();
}

void Volume::schedulePreparation(const std::shared_ptr<DirHandle>& handle, bool ahead) {
    {
        std::lock_guard lock(m_prepareMutex);
        std::jthread& worker = ahead ? m_aheadPreparer : m_preparer;
        if (!worker.joinable())
            worker = std::jthread([this, ahead](std::stop_token stop) { prepareInBackground(stop, ahead); });
        (ahead ? m_toPrepareAhead : m_toPrepare).push_back(handle);
    }
    m_prepareWake.notify_all();
}

void Volume::prepareInBackground(std::stop_token stop, bool ahead) {
    auto& queue = ahead ? m_toPrepareAhead : m_toPrepare;
    while (!stop.stop_requested()) {
        std::weak_ptr<DirHandle> next;
        {
            std::unique_lock lock(m_prepareMutex);
            if (!m_prepareWake.wait(lock, stop, [&] { return !queue.empty(); }))
                return;
            next = std::move(queue.front());
            queue.pop_front();
        }
        const auto handle = next.lock();
        if (!handle)
            continue;
        if (ahead) {
            prepareAheadListing(*handle, stop);
            continue;
        }
        // A request on the handle meanwhile prepares what it needs itself.
        std::unique_lock lock(handle->mutex, std::try_to_lock);
        // A little more than the last reply took: names differ in length.
        const std::size_t wanted = handle->batch + handle->batch / 8;
        if (!lock.owns_lock() || handle->closed || handle->ended || handle->prepared.size() >= wanted)
            continue;
        try {
            if (prepareEntries(*handle, handle->plus, wanted - handle->prepared.size()))
                handle->preparedAt = Clock::now();
        } catch (...) {
            // The request meets the error again and answers it.
            dropPrepared(*handle);
        }
        const std::shared_ptr<Inode> walkTo = walkNext(*handle);
        lock.unlock();
        if (walkTo)
            prepareAhead(walkTo);
    }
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
            if (prepareEntries(handle, true, kAheadStep) && fresh)
                handle.preparedAt = Clock::now();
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
    schedulePreparation(handle, true);
}

void Volume::prepareAheadStep(DirHandle& handle) {
    if (handle.stamped)
        return;
    // Counted first: a change answered from here on stops the listing's use.
    handle.changes = m_changes.load(std::memory_order_acquire);
    if (handle.dir == nullptr)
        handle.dir = openStream(folderFd(*handle.folder).get());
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
                       handle->changes == m_changes.load(std::memory_order_acquire) &&
                       ::fstat(::dirfd(handle->dir), &st) == 0 && sameTime(st.st_ctim, handle->folderCtime) &&
                       sameTime(st.st_mtim, handle->folderMtime);
    if (!exact) {
        handle->closed = true;
        dropPrepared(*handle);
        return nullptr;
    }
    handle->ahead = false;
    return handle;
}

void Volume::releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    std::unique_ptr<std::shared_ptr<DirHandle>> owner(&handleOf(fi));
    {
        std::lock_guard lock((*owner)->mutex);
        (*owner)->closed = true;
        dropPrepared(**owner);
    }
    owner.reset();
    fuse_reply_err(req, 0);
}

void Volume::fsyncdir(fuse_req_t req, fuse_ino_t, int datasync, fuse_file_info* fi) {
    const int fd = ::dirfd(handleOf(fi)->dir);
    if ((datasync != 0 ? ::fdatasync(fd) : ::fsync(fd)) != 0)
        throwErrno();
    fuse_reply_err(req, 0);
}

}  // namespace tolvane::volume
