// Folder listings. A listing with attributes (readdirplus) registers every
// entry it returns, so a walk that stats each entry costs one request per
// listing chunk instead of one lookup per entry.
//
// A walk asks for one chunk at a time and the kernel then spends as long on
// the reply (making a name and an inode of each entry) as the volume spent
// preparing it. So once a chunk is answered, a worker prepares the next one
// of the same folder (reads and stats its entries) while the kernel takes in
// the last; the next request then finds it ready. Prepared entries are used
// only while fresh and only for the position they were read at. The folder
// a walk opens next is prepared before it is opened
// (VolumeListingAhead.cpp).

#include "platform/VolumeProtocol.h"
#include "volume/DirHandle.h"
#include "volume/Volume.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace tolvane::volume {
namespace {

namespace protocol = platform::protocol;
using listing::Clock;
using listing::kFirstBatch;
using listing::kPreparedLifetime;

constexpr std::size_t kMaxBatch = 1024;

bool isReservedRootName(const char* name) {
    return std::string_view(name).starts_with(protocol::kReservedPrefix);
}

bool isDotOrDotDot(std::string_view name) {
    return name == "." || name == "..";
}

}  // namespace

namespace {

std::shared_ptr<DirHandle>& handleOf(fuse_file_info* fi) {
    return *reinterpret_cast<std::shared_ptr<DirHandle>*>(fi->fh);
}

}  // namespace

DIR* openListingStream(int folderFd) {
    UniqueFd fd = checkedFd(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR* dir = ::fdopendir(fd.get());
    if (dir == nullptr)
        throwErrno();
    (void)fd.release();
    return dir;
}

void Volume::opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    Inode& inode = inodeOf(ino);
    if (inode.kind != Inode::Kind::Backing)
        throwErrno(ENOTDIR);
    std::shared_ptr<DirHandle> handle = takeAhead(inode);
    if (handle) {
        handle->walked = true;
    } else {
        handle = std::make_shared<DirHandle>();
        handle->dir = openListingStream(folderFd(inode).get());
        handle->folder = sharedInode(ino);
        handle->atRoot = ino == FUSE_ROOT_ID;
        handle->openedAt = Clock::now();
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
    listing::counts.add(listing::counts.entriesDropped, handle.prepared.size());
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
            const std::size_t before = handle->prepared.size();
            if (prepareEntries(*handle, handle->plus, wanted - handle->prepared.size()))
                handle->preparedAt = Clock::now();
            listing::counts.add(listing::counts.nextPrepared, handle->prepared.size() - before);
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
