// Reaching backing files without a descriptor per inode.
//
// An inode remembers the names it was reached by. An operation opens one of
// them (O_PATH, never following a link) below its folder's descriptor and
// compares the file it found with the inode's identity: the number, the type
// and the birth time. A file renamed or removed behind the volume's back
// then fails with ESTALE instead of acting on whatever took its name; the
// kernel answers ESTALE by looking the path up again. The birth time tells a
// file from a later one that was given the same inode number after the first
// was deleted (the number alone proved nothing once no descriptor held the
// file). A file open through the volume is reached through its own handle,
// also when no name leads to it any more.
//
// Folders keep an O_PATH descriptor, because every operation below them
// needs one; there may be more folders than descriptors, so the descriptors
// live in a cache swept like a clock, and a folder whose descriptor was
// closed opens it again from its own folder.

#include "volume/Volume.h"

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tolvane::volume {
namespace {

// Hard links beyond this many names are found again by lookups.
constexpr std::size_t kMaxNames = 8;

bool sameBirth(const Inode& inode, const struct statx& sx) {
    if (!inode.hasBirth || (sx.stx_mask & STATX_BTIME) == 0)
        return true;
    return inode.birth.tv_sec == sx.stx_btime.tv_sec && inode.birth.tv_nsec == static_cast<long>(sx.stx_btime.tv_nsec);
}

bool isFile(const Inode& inode, const struct statx& sx) {
    return makedev(sx.stx_dev_major, sx.stx_dev_minor) == inode.dev && sx.stx_ino == inode.ino &&
           (sx.stx_mode & S_IFMT) == inode.type && sameBirth(inode, sx);
}

std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

std::uint64_t mixIn(std::uint64_t digest, std::uint64_t value) {
    digest ^= value + 0x9e3779b97f4a7c15ULL + (digest << 6) + (digest >> 2);
    return digest * 0xbf58476d1ce4e5b9ULL;
}

// A state as a kept count holds it: with the file's type and birth time, so
// that a later file given the same number never matches.
std::uint64_t keptState(std::uint64_t state, mode_t type, bool hasBirth, const timespec& birth) {
    std::uint64_t digest = mixIn(state | kSettledState, type);
    return hasBirth ? mixIn(digest, static_cast<std::uint64_t>(nanoseconds(birth))) : digest;
}

constexpr int kKeepRounds = 64;

// A change within one tick of the clock that stamps change times may leave
// the change time as it was: a state is trusted only once that tick is over.
std::int64_t changeTimeTick() {
    static const std::int64_t tick = [] {
        timespec resolution{};
        if (::clock_getres(CLOCK_REALTIME_COARSE, &resolution) != 0 || nanoseconds(resolution) <= 0)
            return std::int64_t{10'000'000};
        return nanoseconds(resolution);
    }();
    return tick;
}

}  // namespace

std::uint64_t stateOf(const struct stat& st) noexcept {
    const std::int64_t changed = nanoseconds(st.st_ctim);
    std::uint64_t digest = mixIn(0, static_cast<std::uint64_t>(changed));
    digest = mixIn(digest, static_cast<std::uint64_t>(nanoseconds(st.st_mtim)));
    digest = (mixIn(digest, static_cast<std::uint64_t>(st.st_size)) & ~std::uint64_t{7}) | 1;
    timespec now{};
    (void)::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return nanoseconds(now) - changed > 2 * changeTimeTick() ? digest | kSettledState : digest;
}

int statEntry(int dirFd, const char* name, int flags, struct stat* st, Identity* id) {
    struct statx sx {};
    if (::statx(dirFd, name, flags | AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
                &sx) != 0) {
        return -1;
    }
    *st = {};
    st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st->st_ino = sx.stx_ino;
    st->st_mode = sx.stx_mode;
    st->st_nlink = sx.stx_nlink;
    st->st_uid = sx.stx_uid;
    st->st_gid = sx.stx_gid;
    st->st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
    st->st_size = static_cast<off_t>(sx.stx_size);
    st->st_blksize = static_cast<blksize_t>(sx.stx_blksize);
    st->st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
    st->st_atim = {sx.stx_atime.tv_sec, static_cast<long>(sx.stx_atime.tv_nsec)};
    st->st_mtim = {sx.stx_mtime.tv_sec, static_cast<long>(sx.stx_mtime.tv_nsec)};
    st->st_ctim = {sx.stx_ctime.tv_sec, static_cast<long>(sx.stx_ctime.tv_nsec)};
    if (id != nullptr) {
        id->dev = st->st_dev;
        id->ino = st->st_ino;
        id->type = st->st_mode & S_IFMT;
        id->hasBirth = (sx.stx_mask & STATX_BTIME) != 0;
        id->birth = id->hasBirth ? timespec{sx.stx_btime.tv_sec, static_cast<long>(sx.stx_btime.tv_nsec)} : timespec{};
        id->state = stateOf(*st);
    }
    return 0;
}

std::shared_ptr<Inode> Volume::liveInode(const Identity& id) {
    std::lock_guard lock(m_tableMutex);
    const auto it = m_alive.find({id.dev, id.ino});
    if (it == m_alive.end())
        return nullptr;
    auto inode = it->second.lock();
    return inode && inode->is(id) ? inode : nullptr;
}

std::shared_ptr<Inode> Volume::aliveEntryLocked(const Identity& id, bool made, bool lookups) {
    auto& alive = m_alive[{id.dev, id.ino}];
    std::shared_ptr<Inode> inode = alive.lock();
    if (inode && !inode->is(id)) {
        // The number of a file that is gone, given to a new one: the old
        // Inode stays for the kernel until it forgets it, and reaches
        // nothing.
        noteDetached(inode);
        inode.reset();
    }
    if (inode && (lookups || inode->nlookup == 0) && id.state != 0) {
        // Looked up again by the kernel (which may not yet have told that it
        // forgot it), or found again after it forgot it (while something
        // else held it, or while its count was being kept): changed behind
        // the volume's back meanwhile, it takes a new count, as a file found
        // anew does.
        const std::uint64_t seen = inode->seenState.load();
        if (seen != id.state) {
            if (seen != 0 && !sameState(seen, id.state))
                inode->noteChanged();
            inode->seenState.store(id.state);
        }
    }
    if (!inode) {
        // A sweep may drop the entry just found empty: then it is made again.
        const bool swept = sweepAlive();
        inode = std::allocate_shared<Inode>(PoolAllocator<Inode>());
        inode->dev = id.dev;
        inode->ino = id.ino;
        inode->type = id.type;
        inode->hasBirth = id.hasBirth;
        inode->birth = id.birth;
        // Nothing else has seen it yet: its empty record needs no reading.
        inode->metaLoaded = made;
        inode->seenState.store(id.state);
        if (!m_keptCounts.empty()) {
            const auto kept = m_keptCounts.find({id.dev, id.ino});
            if (kept != m_keptCounts.end()) {
                if (!made && id.state != 0 &&
                    kept->second.state == keptState(id.state, id.type, id.hasBirth, id.birth)) {
                    inode->changed.store(kept->second.change);
                    inode->shownState.store(id.state);
                }
                m_keptCounts.erase(kept);
            }
        }
        (swept ? m_alive[{id.dev, id.ino}] : alive) = inode;
    }
    if (lookups && inode->nlookup++ == 0)
        inode->self = inode;
    return inode;
}

void Volume::rememberName(Inode& inode, Inode& parent, const char* name) {
    std::lock_guard lock(inode.refMutex);
    auto& names = inode.names;
    for (auto it = names.begin(); it != names.end(); ++it) {
        if (it->folder.get() == &parent && it->name == name) {
            if (it + 1 != names.end())
                std::rotate(it, it + 1, names.end());
            return;
        }
    }
    // A folder has one name: a new one means it moved.
    if (inode.type == S_IFDIR)
        names.clear();
    if (names.size() >= kMaxNames)
        names.erase(names.begin());
    names.push_back({parent.shared_from_this(), name});
}

std::shared_ptr<Inode> Volume::registerEntry(Inode& parent, const char* name, const Identity& id, bool made,
                                             bool lookups) {
    std::shared_ptr<Inode> inode;
    {
        std::lock_guard lock(m_tableMutex);
        inode = aliveEntryLocked(id, made, lookups);
    }
    rememberName(*inode, parent, name);
    return inode;
}

void Volume::registerListed(Inode& parent, std::span<const ListedEntry> entries,
                            std::vector<std::shared_ptr<Inode>>& inodes) {
    inodes.clear();
    {
        std::lock_guard lock(m_tableMutex);
        for (const ListedEntry& entry : entries)
            inodes.push_back(aliveEntryLocked(*entry.id, false, false));
    }
    for (std::size_t i = 0; i < entries.size(); ++i)
        rememberName(*inodes[i], parent, entries[i].name);
}

bool Volume::sweepAlive() {
    // An Inode that outlived the kernel's knowledge of it (held by a handle,
    // a token, a file below it) leaves its entry behind when it goes; such
    // entries are cleared once as many Inodes were made as there are
    // entries, so the table stays in proportion to the Inodes alive.
    if (++m_madeSinceSweep < m_alive.size() + 1024)
        return false;
    m_madeSinceSweep = 0;
    std::erase_if(m_alive, [](const auto& entry) { return entry.second.expired(); });
    return true;
}

void Volume::noteDetached(const std::shared_ptr<Inode>& inode) {
    if (m_detached.size() >= m_detachedSweepAt) {
        std::erase_if(m_detached, [](const auto& weak) { return weak.expired(); });
        m_detachedSweepAt = 2 * m_detached.size() + 1024;
    }
    m_detached.push_back(inode);
}

void Volume::countLookup(const std::shared_ptr<Inode>& inode) {
    countLookups({&inode, 1});
}

void Volume::countLookups(std::span<const std::shared_ptr<Inode>> inodes) {
    std::lock_guard lock(m_tableMutex);
    for (const auto& inode : inodes) {
        if (inode->nlookup++ == 0)
            inode->self = inode;
    }
}

void Volume::releaseUnlooked(std::vector<std::shared_ptr<Inode>>& inodes) {
    // An Inode that took a kept count keeps it again as it goes.
    thread_local std::vector<std::shared_ptr<Inode>> keeping;
    {
        std::lock_guard lock(m_tableMutex);
        for (auto& inode : inodes) {
            if (inode.use_count() != 1)
                continue;
            if (inode->shownState.load() != 0 && inode->nlookup == 0) {
                keeping.push_back(std::move(inode));
                continue;
            }
            const auto alive = m_alive.find({inode->dev, inode->ino});
            if (alive != m_alive.end() && alive->second.lock().get() == inode.get())
                m_alive.erase(alive);
        }
    }
    inodes.clear();
    for (auto& inode : keeping)
        keepCount(std::move(inode));
    keeping.clear();
}

void Volume::keepCount(std::shared_ptr<Inode> last) noexcept {
    Inode& inode = *last;
    const AliveKey key{inode.dev, inode.ino};
    // A state shown settled needs no look at the file: whatever changes it
    // after, the file's next Inode finds changed. Otherwise the state is
    // taken anew while the Inode still stands for the file (a lookup
    // meanwhile revives it), once the change time's tick is over: a few
    // ticks at most, only for a file changed just before the kernel forgot
    // it. A file changed behind the volume's back since its count was shown,
    // or that no name leads to, takes a new count.
    // Each round past the first follows the file found, changed or shown
    // and forgotten again while the last one waited: the loop ends once the
    // kernel leaves the file alone for a tick.
    const std::int64_t settled = 2 * changeTimeTick();
    for (int round = 0; round < kKeepRounds; ++round) {
        const std::uint64_t change = inode.changed.load();
        const std::uint64_t shown = inode.shownState.load();
        std::uint64_t state = (shown & kSettledState) != 0 ? shown : 0;
        bool again = false;
        if (state == 0 && shown != Inode::kUnknownState) {
            try {
                const struct stat st = backingStat(inode);
                timespec now{};
                (void)::clock_gettime(CLOCK_REALTIME, &now);
                const std::int64_t since = nanoseconds(now) - nanoseconds(st.st_ctim);
                // A change time ahead of the clock tells nothing.
                if (sameState(stateOf(st), shown) && since > settled) {
                    state = shown;
                } else if (sameState(stateOf(st), shown) && since >= -settled) {
                    std::this_thread::sleep_for(std::chrono::nanoseconds(settled - since + 1));
                    again = true;
                }
            } catch (...) {
                state = 0;
            }
        }
        std::lock_guard lock(m_tableMutex);
        if (last.use_count() != 1 || inode.nlookup != 0)
            return;  // found again: it lives on
        // Found, changed or shown again and forgotten again meanwhile: the
        // state taken may be older than the count.
        if (again || inode.changed.load() != change || inode.shownState.load() != shown)
            continue;
        const auto alive = m_alive.find(key);
        if (alive != m_alive.end() && alive->second.lock() == last)
            m_alive.erase(alive);
        if (state == 0)
            return;
        if (m_keptCounts.size() >= kKeptCounts) {
            // Those dropped take a new count when found again, as before the
            // kernel ever forgot them.
            auto it = m_keptCounts.begin();
            for (std::size_t n = 0; n < kKeptCounts / 4 && it != m_keptCounts.end(); ++n)
                it = m_keptCounts.erase(it);
        }
        m_keptCounts.insert_or_assign(key,
                                      KeptCount{change, keptState(state, inode.type, inode.hasBirth, inode.birth)});
        return;
    }
    std::lock_guard lock(m_tableMutex);
    if (last.use_count() != 1 || inode.nlookup != 0)
        return;
    const auto alive = m_alive.find(key);
    if (alive != m_alive.end() && alive->second.lock() == last)
        m_alive.erase(alive);
}

void Volume::renamed(const Identity& id, Inode& folder, const char* name, Inode* toFolder, const char* to) {
    const auto inode = liveInode(id);
    if (!inode)
        return;
    std::lock_guard lock(inode->refMutex);
    std::erase_if(inode->names, [&](const Inode::Name& n) { return n.folder.get() == &folder && n.name == name; });
    if (toFolder != nullptr) {
        if (inode->type == S_IFDIR)
            inode->names.clear();
        if (inode->names.size() >= kMaxNames)
            inode->names.erase(inode->names.begin());
        inode->names.push_back({toFolder->shared_from_this(), to});
    }
}

void Volume::keepFolderFd(Inode& folder) {
    std::vector<std::shared_ptr<const UniqueFd>> closing;  // closed after the lock
    std::lock_guard lock(m_folderMutex);
    m_folders.push_back(folder.weak_from_this());
    while (m_folders.size() > m_folderBudget) {
        if (m_folderHand >= m_folders.size())
            m_folderHand = 0;
        const auto candidate = m_folders[m_folderHand].lock();
        if (candidate && candidate.get() != &folder && candidate->used.exchange(false, std::memory_order_relaxed)) {
            ++m_folderHand;
            continue;
        }
        if (candidate.get() == &folder) {
            ++m_folderHand;
            if (m_folders.size() <= 1)
                break;
            continue;
        }
        if (candidate) {
            std::lock_guard fdLock(candidate->refMutex);
            closing.push_back(std::move(candidate->folderFd));
            candidate->folderFd.reset();
        }
        m_folders[m_folderHand] = std::move(m_folders.back());
        m_folders.pop_back();
    }
}

BackingFd Volume::folderFd(Inode& folder) {
    {
        std::lock_guard lock(folder.refMutex);
        if (folder.folderFd) {
            folder.used.store(true, std::memory_order_relaxed);
            return BackingFd(folder.folderFd);
        }
    }
    if (folder.kind != Inode::Kind::Backing || folder.type != S_IFDIR)
        throwErrno(ENOTDIR);
    Inode::Names names;
    {
        std::lock_guard lock(folder.refMutex);
        names = folder.names;
    }
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        const BackingFd above = folderFd(*it->folder);
        UniqueFd fd(::openat(above.get(), it->name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.isValid()) {
            if (errno == ENOENT || errno == ENOTDIR)
                continue;
            throwErrno();
        }
        struct statx sx {};
        if (::statx(fd.get(), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
            throwErrno();
        if (!isFile(folder, sx))
            continue;
        std::shared_ptr<const UniqueFd> shared = std::make_shared<const UniqueFd>(std::move(fd));
        {
            std::lock_guard lock(folder.refMutex);
            if (folder.folderFd)
                return BackingFd(folder.folderFd);  // another request was quicker
            folder.folderFd = shared;
            folder.used.store(true, std::memory_order_relaxed);
        }
        keepFolderFd(folder);
        return BackingFd(std::move(shared));
    }
    throwErrno(ESTALE);
}

BackingFd Volume::backing(Inode& inode) {
    if (inode.kind != Inode::Kind::Backing)
        throwErrno(EPERM);
    if (inode.type == S_IFDIR)
        return folderFd(inode);
    {
        std::lock_guard lock(inode.refMutex);
        if (!inode.handles.empty()) {
            const int fd = ::fcntl(inode.handles.front()->fd.get(), F_DUPFD_CLOEXEC, 0);
            if (fd < 0)
                throwErrno();
            return BackingFd(UniqueFd(fd), true);
        }
    }
    Inode::Names names;
    {
        std::lock_guard lock(inode.refMutex);
        names = inode.names;
    }
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        const BackingFd folder = folderFd(*it->folder);
        UniqueFd fd(::openat(folder.get(), it->name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.isValid() && errno != ENOENT)
            throwErrno();
        struct statx sx {};
        if (fd.isValid() &&
            ::statx(fd.get(), "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
            throwErrno();
        }
        if (fd.isValid() && isFile(inode, sx))
            return BackingFd(std::move(fd));
        // The name leads elsewhere now.
        std::lock_guard lock(inode.refMutex);
        std::erase_if(inode.names, [&](const Inode::Name& n) { return n.folder == it->folder && n.name == it->name; });
    }
    throwErrno(ESTALE);
}

struct stat Volume::backingStat(Inode& inode) {
    struct stat st {};
    if (inode.type == S_IFDIR || &inode == m_root.get()) {
        const BackingFd fd = folderFd(inode);
        if (::fstatat(fd.get(), "", &st, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
            throwErrno();
        return st;
    }
    Inode::Names names;
    {
        std::lock_guard lock(inode.refMutex);
        names = inode.names;
    }
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
        const BackingFd folder = folderFd(*it->folder);
        Identity found;
        if (statEntry(folder.get(), it->name.c_str(), 0, &st, &found) != 0) {
            if (errno != ENOENT)
                throwErrno();
        } else if (inode.is(found)) {
            return st;
        }
    }
    // No name leads to it: an open file unlinked or renamed meanwhile.
    std::lock_guard lock(inode.refMutex);
    if (inode.handles.empty())
        throwErrno(ESTALE);
    if (::fstat(inode.handles.front()->fd.get(), &st) != 0)
        throwErrno();
    return st;
}

}  // namespace tolvane::volume
