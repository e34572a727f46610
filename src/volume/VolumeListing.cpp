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

#include "platform/VolumeProtocol.h"
#include "volume/Volume.h"

#include <algorithm>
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
    off_t position = 0;             // where the next reply starts
    PreparedEntries prepared;  // the entries from `position` on
    Clock::time_point preparedAt;
    bool ended = false;     // the stream is at its end
    bool plus = false;      // the last request asked for attributes
    std::size_t batch = 0;  // entries the last reply took (0: none yet)
    bool closed = false;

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

}  // namespace

void Volume::opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    Inode& inode = inodeOf(ino);
    if (inode.kind != Inode::Kind::Backing)
        throwErrno(ENOTDIR);
    auto handle = std::make_shared<DirHandle>();
    UniqueFd fd = checkedFd(::openat(folderFd(inode).get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    handle->dir = ::fdopendir(fd.get());
    if (handle->dir == nullptr)
        throwErrno();
    (void)fd.release();
    handle->folder = sharedInode(ino);
    handle->atRoot = ino == FUSE_ROOT_ID;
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
    std::size_t added = 0;
    while (added < count) {
        errno = 0;
        const dirent* raw = ::readdir(handle.dir);
        if (raw == nullptr) {
            if (errno != 0) {
                if (added == 0 && handle.prepared.empty())
                    throwErrno();
                return added > 0;
            }
            handle.ended = true;
            return added > 0;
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
        try {
            std::pair<struct stat, Identity> found{};
            if (statEntry(dirFd, entry.name.c_str(), 0, &found.first, &found.second) != 0)
                continue;  // gone meanwhile: the kernel looks it up itself when it needs it
            entry.inode = registerEntry(*handle.folder, entry.name.c_str(), found.second, false, false);
            const EntryAt at{dirFd, entry.name.c_str()};
            entry.param.attr = attributes(*entry.inode, &found.first, &at);
            entry.param.ino = reinterpret_cast<fuse_ino_t>(entry.inode.get());
            entry.param.attr_timeout = kCacheSeconds;
            entry.param.entry_timeout = entryTimeout(found.first.st_mode);
        } catch (const SysError&) {
            // Listed without attributes (an entry without inode number
            // carries no lookup).
            entry.param = {};
            entry.param.attr.st_ino = raw->d_ino;
            entry.param.attr.st_mode = static_cast<mode_t>(DTTOIF(raw->d_type));
            entry.inode.reset();
        }
    }
    return true;
}

void Volume::readdir(fuse_req_t req, fuse_ino_t, std::size_t size, off_t offset, fuse_file_info* fi, bool plus) {
    const std::shared_ptr<DirHandle> shared = handleOf(fi);
    DirHandle& handle = *shared;
    std::unique_lock lock(handle.mutex);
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
        if (entry.inode) {
            countLookup(entry.inode);
            counted.push_back(std::move(entry.inode));
        }
        handle.position = entry.next;
        handle.prepared.pop_front();
        ++taken;
    }
    if (taken > 0)
        handle.batch = std::min(taken, kMaxBatch);
    const bool more = plus && taken > 0 && !handle.ended;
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
}

void Volume::schedulePreparation(const std::shared_ptr<DirHandle>& handle) {
    {
        std::lock_guard lock(m_prepareMutex);
        if (!m_preparer.joinable())
            m_preparer = std::jthread([this](std::stop_token stop) { prepareInBackground(stop); });
        m_toPrepare.push_back(handle);
    }
    m_prepareWake.notify_one();
}

void Volume::prepareInBackground(std::stop_token stop) {
    while (!stop.stop_requested()) {
        std::weak_ptr<DirHandle> next;
        {
            std::unique_lock lock(m_prepareMutex);
            if (!m_prepareWake.wait(lock, stop, [&] { return !m_toPrepare.empty(); }))
                return;
            next = std::move(m_toPrepare.front());
            m_toPrepare.pop_front();
        }
        const auto handle = next.lock();
        if (!handle)
            continue;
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
    }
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
