#include "volume/Volume.h"

#include "platform/VolumeProtocol.h"
#include "volume/CallerUmask.h"
#include "volume/DirHandle.h"
#include "volume/MacNames.h"
#include "volume/VolumeLeftovers.h"
#include "volume/VolumeLog.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tolvane::volume {

namespace protocol = platform::protocol;

namespace {

bool isReservedRootName(const char* name) {
    return std::string_view(name).starts_with(protocol::kReservedPrefix);
}

}  // namespace

Volume::Volume(const std::string& backingRoot) {
    m_rootFd = checkedFd(::open(backingRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    m_rootPath = procTarget(m_rootFd.get());
    m_store = std::make_unique<MetaStore>(m_rootFd.get());
    m_root = std::make_shared<Inode>();
    UniqueFd rootPath = checkedFd(::open(backingRoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    Identity id;
    if (statEntry(rootPath.get(), "", AT_EMPTY_PATH, &st, &id) != 0)
        throwErrno();
    m_root->folderFd = std::make_shared<const UniqueFd>(std::move(rootPath));
    m_root->dev = id.dev;
    m_root->ino = id.ino;
    m_root->type = S_IFDIR;
    m_root->hasBirth = id.hasBirth;
    m_root->birth = id.birth;
    m_root->nlookup = 2;
    // A walk over a large tree registers many entries: no rehash for the
    // first of them.
    m_alive.reserve(1u << 16);
    m_alive[{id.dev, id.ino}] = m_root;
    m_isRoot = ::geteuid() == 0;
    // A quarter of the descriptors for folders: the rest for open files and
    // folders, the device queues and the store.
    rlimit limit{};
    const rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    m_folderBudget = static_cast<std::size_t>(std::max<rlim_t>(soft / 4, 16));
    m_trace = std::getenv("BRISMA_VOLUME_TRACE") != nullptr;
    m_killAt = std::getenv("BRISMA_VOLUME_KILL_AT");
    // Before anything is served: what a volume killed in the middle of a
    // replacement left.
    if (const std::size_t removed = removeLeftovers(m_rootFd.get(), *m_store); removed > 0)
        logInfo("removed {} leftover{} of steps that a stopped volume did not finish", removed, removed == 1 ? "" : "s");
}

Volume::~Volume() {
    for (std::jthread* worker : {&m_preparer, &m_aheadPreparer}) {
        if (worker->joinable()) {
            worker->request_stop();
            m_prepareWake.notify_all();
            worker->join();
        }
    }
    if (m_trace) {
        const listing::Counts& c = listing::counts;
        logError(
            "listings prepared ahead: {} (used {}), their entries {} (used {}); next entries prepared {}; "
            "entries prepared and read again {}.",
            c.aheadStarted.load(), c.aheadUsed.load(), c.aheadEntries.load(), c.aheadEntriesUsed.load(),
            c.nextPrepared.load(), c.entriesDropped.load());
    }
    // The kernel forgets nothing at the end: the Inodes it still knew own
    // themselves until here.
    std::vector<std::shared_ptr<Inode>> alive;
    {
        std::lock_guard lock(m_tableMutex);
        for (const auto& [key, weak] : m_alive) {
            if (auto inode = weak.lock())
                alive.push_back(std::move(inode));
        }
    }
    for (const auto& inode : alive) {
        // A writer still holds it (the volume stopped under it): what it
        // set so far is kept.
        try {
            writePending(*inode);
        } catch (const SysError&) {
        }
        // A volume stopped in order leaves its work files to their runs'
        // engine: only one killed leaves them to the next start.
        store().clearPending(inode->workNote.exchange(-1));
    }
    std::vector<std::shared_ptr<Inode>> known;
    std::lock_guard lock(m_tableMutex);
    for (const auto& inode : alive)
        known.push_back(std::move(inode->self));
    for (const auto& weak : m_detached) {
        if (auto inode = weak.lock())
            known.push_back(std::move(inode->self));
    }
}

Inode& Volume::inodeOf(fuse_ino_t ino) {
    if (ino == FUSE_ROOT_ID)
        return *m_root;
    return *reinterpret_cast<Inode*>(ino);
}

std::shared_ptr<Inode> Volume::sharedInode(fuse_ino_t ino) {
    if (ino == FUSE_ROOT_ID)
        return m_root;
    return inodeOf(ino).shared_from_this();
}

void Volume::init(fuse_conn_info* conn) {
    conn->want |= FUSE_CAP_POSIX_ACL | FUSE_CAP_DONT_MASK | FUSE_CAP_ATOMIC_O_TRUNC | FUSE_CAP_IOCTL_DIR;
    // No export support: it would bring lookups of "..", which at the root
    // lead out of the backing directory.
    conn->want &= ~FUSE_CAP_EXPORT_SUPPORT;
    if ((conn->capable & FUSE_CAP_SPLICE_WRITE) != 0)
        conn->want |= FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE;
    // Requests are read with one read(2), not spliced: a spliced request
    // costs a second call to copy its header out of the pipe, on every
    // request (a metadata operation is all header), while the copy it saves
    // is only that of a write's data.
    conn->want &= ~FUSE_CAP_SPLICE_READ;
    // The kernel's own flock emulation serves every local process correctly.
    conn->want &= ~FUSE_CAP_FLOCK_LOCKS;
    // The kernel keeps file content cached across opens. Writes through the
    // volume keep that cache exact; a change of the stored form (a flag or an
    // attribute that turns a file compressed, a rewritten fork) is invalidated
    // explicitly; a backing file changed behind the volume's back is caught at
    // the next open (Volume::stampBacking). The kernel's own check on every
    // read would cost a GETATTR per read() call.
    conn->want &= ~FUSE_CAP_AUTO_INVAL_DATA;
    // Every listing carries the entries' attributes: a walk that stats each
    // entry (find, ls -l, the scanner) then costs one request per listing
    // chunk instead of one per entry. The adaptive mode would list plain
    // after the first chunk and leave the rest to one lookup per entry.
    if ((conn->capable & FUSE_CAP_READDIRPLUS) != 0)
        conn->want |= FUSE_CAP_READDIRPLUS;
    conn->want &= ~FUSE_CAP_READDIRPLUS_AUTO;
    // The library asks the kernel for as many pages per request as a write
    // of max_write needs, and reads are bounded by the same count: 1 MiB,
    // sixteen whole chunks of compressed content, where one page less would
    // split every read into a 1020 KiB and a 4 KiB request, each ending in
    // the middle of a chunk.
    conn->max_write = 1u << 20;
    conn->max_readahead = 1u << 20;
}

fuse_entry_param Volume::entryFor(Inode& parent, const char* name, bool made, int dirFd,
                                  const std::pair<struct stat, Identity>* current) {
    struct stat st {};
    Identity id;
    BackingFd folder;  // held while dirFd is in use
    if (current != nullptr) {
        st = current->first;
        id = current->second;
    } else {
        if (dirFd < 0) {
            folder = folderFd(parent);
            dirFd = folder.get();
        }
        if (statEntry(dirFd, name, 0, &st, &id) != 0)
            throwErrno();
    }
    const std::shared_ptr<Inode> inode = registerEntry(parent, name, id, made, true);
    fuse_entry_param e{};
    try {
        const EntryAt at{dirFd, name};
        e.attr = attributes(*inode, &st, dirFd >= 0 ? &at : nullptr);
    } catch (...) {
        forgetOne(*inode, 1);
        throw;
    }
    e.ino = reinterpret_cast<fuse_ino_t>(inode.get());
    e.attr_timeout = kCacheSeconds;
    e.entry_timeout = entryTimeout(st.st_mode);
    return e;
}

void Volume::forgetOne(Inode& inode, std::uint64_t count) {
    if (isRoot(inode))
        return;
    std::shared_ptr<Inode> last;  // released after the lock
    {
        std::lock_guard lock(m_tableMutex);
        if (count > inode.nlookup) {
            logError("forget of {} lookups exceeds the {} known", count, inode.nlookup);
            std::abort();
        }
        inode.nlookup -= count;
        if (inode.nlookup != 0)
            return;
        last = std::move(inode.self);
        if (last.use_count() != 1 || inode.kind != Inode::Kind::Backing)
            return;
        if (inode.type != S_IFREG || inode.shownState.load() == 0) {
            const auto alive = m_alive.find({inode.dev, inode.ino});
            if (alive != m_alive.end() && alive->second.lock() == last)
                m_alive.erase(alive);
            return;
        }
    }
    keepCount(std::move(last));
}

void Volume::lookup(fuse_req_t req, fuse_ino_t parentIno, const char* name) {
    Inode& parent = inodeOf(parentIno);
    if (parent.kind != Inode::Kind::Backing)
        throwErrno(ENOTDIR);
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        throwErrno(ENOENT);
    if (isRoot(parent) && isReservedRootName(name)) {
        const fuse_entry_param e = tokenEntry(name);
        fuse_reply_entry(req, &e);
        return;
    }
    // A name that does not exist is the common answer (every create asks
    // first): given without the cost of an exception.
    std::pair<struct stat, Identity> found{};
    const BackingFd folder = folderFd(parent);
    if (statEntry(folder.get(), name, 0, &found.first, &found.second) != 0) {
        if (errno == ENOENT) {
            fuse_reply_err(req, ENOENT);
            return;
        }
        throwErrno();
    }
    const fuse_entry_param e = entryFor(parent, name, false, folder.get(), &found);
    fuse_reply_entry(req, &e);
}

void Volume::forget(fuse_ino_t ino, std::uint64_t count) {
    forgetOne(inodeOf(ino), count);
}

struct stat Volume::attributes(Inode& inode, const struct stat* current, const EntryAt* at) {
    struct stat st {};
    if (inode.kind == Inode::Kind::ForkEntry) {
        st.st_mode = S_IFREG | 0600;
        st.st_nlink = 1;
        st.st_uid = inode.uid;
        st.st_gid = inode.gid;
        st.st_ino = inode.ino;
        const auto id = withMeta(*inode.target, [](Inode& t) { return t.id; });
        std::shared_ptr<const UniqueFd> draft;
        {
            std::lock_guard lock(inode.metaMutex);
            draft = inode.draft;
        }
        struct stat forkStat {};
        if (draft ? ::fstat(draft->get(), &forkStat) == 0 : (!id.empty() && store().statFork(id, &forkStat))) {
            // A fork in place shows its own length, without its seal.
            st.st_size = draft ? forkStat.st_size : static_cast<off_t>(store().forkSize(id).value_or(0));
            st.st_blocks = forkStat.st_blocks;
            st.st_mtim = forkStat.st_mtim;
            st.st_ctim = forkStat.st_ctim;
            st.st_atim = forkStat.st_atim;
        }
        return st;
    }
    st = current != nullptr ? *current : backingStat(inode);
    // A folder's block size is what the C library sizes its listing buffer
    // by: a larger one lets a walk read a folder in fewer, fuller listing
    // requests (the kernel asks the volume for as much as the caller's
    // buffer holds).
    if (S_ISDIR(st.st_mode))
        st.st_blksize = std::max<blksize_t>(st.st_blksize, kFolderBlockSize);
    if (!S_ISREG(st.st_mode))
        return st;
    const struct stat backing = st;
    // The sticky bit of a regular backing file is the volume's own mark.
    st.st_mode &= ~S_ISVTX;
    std::optional<DecmpfsHeaderFields> header;
    {
        std::lock_guard lock(inode.metaMutex);
        // Everything a file costs in the private folder is the file's, so
        // that its blocks say what the disk gains when it goes (or what
        // compressing it gained): its record and its fork. Found once, then
        // known until either changes; a record not written yet is counted
        // as it will be.
        const auto privateBlocks = [&](const std::string& id) {
            if (inode.storeBlocks != Inode::kUnknownStoreBlocks && !inode.recordPending)
                return inode.storeBlocks;
            blkcnt_t blocks = 0;
            if (!id.empty()) {
                const bool loaded = inode.metaLoaded;
                blocks = store().recordBlocks(id, loaded ? inode.recordFd : MetaStore::RecordFile{},
                                              loaded && inode.recordPending ? encodeRecord(inode.meta).size() : 0);
                struct stat forkStat {};
                if ((!loaded || inode.meta.hasResourceFork) && store().statFork(id, &forkStat))
                    blocks += forkStat.st_blocks;
            }
            if (!inode.recordPending)
                inode.storeBlocks = blocks;
            return blocks;
        };
        // A file with content and without the mark is not compressed: its
        // record (if any) says nothing about its attributes, and a walk over
        // many files reads no record, only (once) whether there is one.
        if (!inode.metaLoaded && (backing.st_mode & S_ISVTX) == 0) {
            if (backing.st_size > 0) {
                if (inode.storeBlocks == Inode::kUnknownStoreBlocks) {
                    std::string id;
                    if (at != nullptr) {
                        id = store().readIdAt(at->dirFd, at->name);
                    } else {
                        const BackingFd fd = this->backing(inode);
                        id = fd.isOpen() ? store().readIdOpen(fd.get()) : store().readId(fd.get());
                    }
                    (void)privateBlocks(id);
                }
                st.st_blocks += inode.storeBlocks;
                return st;
            }
            // An empty one is compressed only if it has a record (its mark
            // may not have been set yet): one that has no record id shows as
            // it is, without the proof that the name still leads to it (the
            // record is read, and proved, when the file is used).
            if (at != nullptr && store().readIdAt(at->dirFd, at->name).empty())
                return st;
        }
        loadMeta(inode, &backing, at);
        st.st_blocks += privateBlocks(inode.id);
        if ((inode.meta.flags & kCompressedFlag) == 0)
            return st;
        if (const std::string* attr = inode.meta.find("com.apple.decmpfs"))
            header = parseDecmpfsHeader(*attr);
        if (!header)
            return st;
    }
    if (header->size <= static_cast<std::uint64_t>(INT64_MAX))
        st.st_size = static_cast<off_t>(header->size);
    return st;
}

double Volume::attrTimeout(const Inode& inode) {
    // A fork entry's size follows a draft that its token's holder writes.
    return inode.kind == Inode::Kind::Backing ? kCacheSeconds : 0;
}

void Volume::getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    Inode& inode = inodeOf(ino);
    struct stat current {};
    const bool byHandle = fi != nullptr && inode.kind == Inode::Kind::Backing && inode.type == S_IFREG &&
                          ::fstat(reinterpret_cast<FileHandle*>(fi->fh)->fd.get(), &current) == 0;
    const struct stat st = attributes(inode, byHandle ? &current : nullptr);
    fuse_reply_attr(req, &st, attrTimeout(inode));
}

void Volume::setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int toSet, fuse_file_info* fi) {
    Inode& inode = inodeOf(ino);
    const int handleFd = fi != nullptr ? static_cast<int>(reinterpret_cast<FileHandle*>(fi->fh)->fd.get()) : -1;
    if (inode.kind == Inode::Kind::ForkEntry) {
        if ((toSet & FUSE_SET_ATTR_SIZE) != 0) {
            if (handleFd < 0)
                throwErrno(EACCES);
            if (::ftruncate(handleFd, attr->st_size) != 0)
                throwErrno();
        }
        const struct stat st = attributes(inode);
        fuse_reply_attr(req, &st, attrTimeout(inode));
        return;
    }
    const BackingFd at = backing(inode);
    const std::string path = procPath(at.get());
    const bool isLink = inode.type == S_IFLNK;
    // A file open through the volume is reached through a copy of its
    // handle's descriptor: the calls below then need no lookup of its /proc
    // name (a work file gets its mode and times this way while written).
    const int fd = handleFd >= 0 ? handleFd : at.isOpen() ? at.get() : -1;
    auto held = holdForChange(req, inode);
    inode.unsynced = true;
    if ((toSet & FUSE_SET_ATTR_MODE) != 0) {
        if (isLink)
            throwErrno(EOPNOTSUPP);
        mode_t mode = attr->st_mode;
        if (inode.type == S_IFREG) {
            // The sticky bit of a regular backing file is the volume's mark of
            // a compressed file, not the caller's to set.
            const auto [compressed, markPending] = withMeta(inode, [](Inode& i) {
                return std::pair{(i.meta.flags & kCompressedFlag) != 0, i.markPending};
            });
            mode = (mode & ~S_ISVTX) | (compressed ? S_ISVTX : 0);
            struct stat now {};
            // A mark waiting for its record stays as it is until then.
            if (markPending && ::fstatat(at.get(), "", &now, AT_EMPTY_PATH) == 0)
                mode = (mode & ~S_ISVTX) | (now.st_mode & S_ISVTX);
        }
        if ((fd >= 0 ? ::fchmod(fd, mode) : ::chmod(path.c_str(), mode)) != 0)
            throwErrno();
    }
    if ((toSet & (FUSE_SET_ATTR_UID | FUSE_SET_ATTR_GID)) != 0) {
        const uid_t uid = (toSet & FUSE_SET_ATTR_UID) != 0 ? attr->st_uid : static_cast<uid_t>(-1);
        const gid_t gid = (toSet & FUSE_SET_ATTR_GID) != 0 ? attr->st_gid : static_cast<gid_t>(-1);
        if (::fchownat(at.get(), "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
            throwErrno();
    }
    if ((toSet & FUSE_SET_ATTR_SIZE) != 0) {
        if (inode.type != S_IFREG)
            throwErrno(EINVAL);
        ensureDecompressed(inode, attr->st_size == 0);
        leaveCloneGroup(inode);
        if (handleFd >= 0) {
            if (::ftruncate(handleFd, attr->st_size) != 0)
                throwErrno();
        } else {
            // A truncate by name must not reach a file that a work file has
            // replaced since the kernel looked the name up (ESTALE: it looks
            // again).
            struct stat now {};
            if (::fstatat(at.get(), "", &now, AT_EMPTY_PATH) == 0 && now.st_nlink == 0)
                throwErrno(ESTALE);
            if (::truncate(path.c_str(), attr->st_size) != 0)
                throwErrno();
        }
    }
    if ((toSet & (FUSE_SET_ATTR_ATIME | FUSE_SET_ATTR_MTIME)) != 0) {
        timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_OMIT}};
        if ((toSet & FUSE_SET_ATTR_ATIME_NOW) != 0) {
            times[0].tv_nsec = UTIME_NOW;
        } else if ((toSet & FUSE_SET_ATTR_ATIME) != 0) {
            times[0] = attr->st_atim;
        }
        if ((toSet & FUSE_SET_ATTR_MTIME_NOW) != 0) {
            times[1].tv_nsec = UTIME_NOW;
        } else if ((toSet & FUSE_SET_ATTR_MTIME) != 0) {
            times[1] = attr->st_mtim;
        }
        int rc;
        if (fd >= 0) {
            rc = ::futimens(fd, times);
        } else if (isLink) {
            rc = ::utimensat(at.get(), "", times, AT_EMPTY_PATH);
        } else {
            rc = ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        }
        if (rc != 0)
            throwErrno();
    }
    if ((toSet & (FUSE_SET_ATTR_SIZE | FUSE_SET_ATTR_MTIME | FUSE_SET_ATTR_MTIME_NOW)) != 0 && inode.type == S_IFREG) {
        (void)stampBacking(inode, fd >= 0 ? fd : at.get());
    }
    inode.noteChanged();
    if (held)
        held.unlock();
    const struct stat st = attributes(inode);
    fuse_reply_attr(req, &st, attrTimeout(inode));
}

void Volume::readlink(fuse_req_t req, fuse_ino_t ino) {
    char buffer[PATH_MAX + 1];
    const BackingFd at = backing(inodeOf(ino));
    const ssize_t n = ::readlinkat(at.get(), "", buffer, sizeof buffer);
    if (n < 0)
        throwErrno();
    if (static_cast<std::size_t>(n) >= sizeof buffer)
        throwErrno(ENAMETOOLONG);
    buffer[n] = '\0';
    fuse_reply_readlink(req, buffer);
}

void Volume::checkCreatableName(const Inode& parent, const char* name) const {
    if (parent.kind != Inode::Kind::Backing)
        throwErrno(ENOTDIR);
    if (isRoot(parent) && isReservedRootName(name))
        throwErrno(EPERM);
}

// A volume running as root creates on behalf of its caller; the new entry
// belongs to the caller (its group comes from a set-group-ID directory).
void Volume::giveToCaller(fuse_req_t req, int dirFd, const char* name) {
    if (!m_isRoot)
        return;
    const fuse_ctx* ctx = fuse_req_ctx(req);
    if (ctx->uid == 0 && ctx->gid == 0)
        return;
    struct stat parentStat {};
    if (::fstatat(dirFd, "", &parentStat, AT_EMPTY_PATH) != 0)
        throwErrno();
    const gid_t gid = (parentStat.st_mode & S_ISGID) != 0 ? static_cast<gid_t>(-1) : ctx->gid;
    if (::fchownat(dirFd, name, ctx->uid, gid, AT_SYMLINK_NOFOLLOW) != 0)
        throwErrno();
}

void Volume::replyEntryAfterCreate(fuse_req_t req, Inode& parent, int dirFd, const char* name, int removeFlags) {
    try {
        giveToCaller(req, dirFd, name);
    } catch (const SysError&) {
        ::unlinkat(dirFd, name, removeFlags);
        throw;
    }
    const fuse_entry_param e = entryFor(parent, name, false, dirFd);
    fuse_reply_entry(req, &e);
}

void Volume::mknod(fuse_req_t req, fuse_ino_t parentIno, const char* name, mode_t mode, dev_t rdev) {
    Inode& parent = inodeOf(parentIno);
    checkCreatableName(parent, name);
    const BackingFd dir = folderFd(parent);
    {
        const CallerUmask umask(req);
        if (::mknodat(dir.get(), name, S_ISREG(mode) ? (mode & ~S_ISVTX) : mode, rdev) != 0)
            throwErrno();
    }
    replyEntryAfterCreate(req, parent, dir.get(), name, 0);
}

void Volume::mkdir(fuse_req_t req, fuse_ino_t parentIno, const char* name, mode_t mode) {
    Inode& parent = inodeOf(parentIno);
    checkCreatableName(parent, name);
    const BackingFd dir = folderFd(parent);
    {
        const CallerUmask umask(req);
        if (::mkdirat(dir.get(), name, mode) != 0)
            throwErrno();
    }
    replyEntryAfterCreate(req, parent, dir.get(), name, AT_REMOVEDIR);
}

void Volume::symlink(fuse_req_t req, const char* link, fuse_ino_t parentIno, const char* name) {
    Inode& parent = inodeOf(parentIno);
    checkCreatableName(parent, name);
    const BackingFd dir = folderFd(parent);
    if (::symlinkat(link, dir.get(), name) != 0)
        throwErrno();
    replyEntryAfterCreate(req, parent, dir.get(), name, 0);
}

void Volume::link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t parentIno, const char* name) {
    Inode& inode = inodeOf(ino);
    Inode& parent = inodeOf(parentIno);
    checkCreatableName(parent, name);
    if (inode.kind != Inode::Kind::Backing)
        throwErrno(EPERM);
    const BackingFd dir = folderFd(parent);
    {
        const BackingFd at = backing(inode);
        std::unique_lock<std::mutex> held;
        if (inode.type == S_IFREG) {
            // A replacement refuses a file with a second name and renames
            // over the name under this lock: the new name is made either
            // before it looks, or to a file that kept its name (ESTALE: the
            // kernel looks the old name up again).
            held = std::unique_lock(inode.openMutex);
            checkWorkChange(req, inode);
            struct stat now {};
            if (::fstatat(at.get(), "", &now, AT_EMPTY_PATH) != 0)
                throwErrno();
            if (now.st_nlink == 0)
                throwErrno(ESTALE);
        }
        if (::linkat(AT_FDCWD, procPath(at.get()).c_str(), dir.get(), name, AT_SYMLINK_FOLLOW) != 0)
            throwErrno();
    }
    const fuse_entry_param e = entryFor(parent, name, false, dir.get());
    fuse_reply_entry(req, &e);
}

void Volume::unlink(fuse_req_t req, fuse_ino_t parentIno, const char* name) {
    // The file's last reference goes after the answer: the backing file
    // system frees (and may discard) its blocks while the caller goes on.
    const UniqueFd last = removeEntry(inodeOf(parentIno), name, 0);
    fuse_reply_err(req, 0);
}

void Volume::rmdir(fuse_req_t req, fuse_ino_t parentIno, const char* name) {
    (void)removeEntry(inodeOf(parentIno), name, AT_REMOVEDIR);
    fuse_reply_err(req, 0);
}

std::optional<std::string> Volume::knownId(const std::shared_ptr<Inode>& inode) {
    if (!inode || inode->kind != Inode::Kind::Backing)
        return std::nullopt;
    std::lock_guard lock(inode->metaMutex);
    if (!inode->metaLoaded)
        return std::nullopt;
    return inode->id;
}

std::vector<std::unique_lock<std::mutex>> Volume::holdNames(std::span<HeldName> names) {
    auto same = [](const Identity& a, const Identity& b) {
        return a.dev == b.dev && a.ino == b.ino && a.type == b.type &&
               (!a.hasBirth || !b.hasBirth || (a.birth.tv_sec == b.birth.tv_sec && a.birth.tv_nsec == b.birth.tv_nsec));
    };
    for (int attempt = 0;; ++attempt) {
        for (HeldName& entry : names) {
            entry.exists = statEntry(entry.dirFd, entry.name, 0, &entry.st, &entry.id) == 0;
            if (!entry.exists && errno != ENOENT)
                throwErrno();
            entry.inode = entry.exists && S_ISREG(entry.st.st_mode)
                              ? registerEntry(*entry.parent, entry.name, entry.id, false, false)
                              : nullptr;
        }
        std::vector<Inode*> order;
        for (const HeldName& entry : names) {
            if (entry.inode && std::find(order.begin(), order.end(), entry.inode.get()) == order.end())
                order.push_back(entry.inode.get());
        }
        std::sort(order.begin(), order.end(), std::less<>());
        std::vector<std::unique_lock<std::mutex>> locks;
        for (Inode* inode : order)
            locks.emplace_back(inode->openMutex);
        bool unchanged = true;
        for (HeldName& entry : names) {
            struct stat now {};
            Identity nowId;
            const bool exists = statEntry(entry.dirFd, entry.name, 0, &now, &nowId) == 0;
            if (!exists && errno != ENOENT)
                throwErrno();
            if (exists != entry.exists || (exists && !same(nowId, entry.id))) {
                unchanged = false;
            } else if (exists) {
                entry.st = now;
            }
        }
        if (unchanged) {
            // A work file being put in place keeps its name until it has
            // its original's: a rename over it or of it is refused.
            for (const HeldName& entry : names) {
                if (entry.inode && entry.inode->workReplacing)
                    throwErrno(ESTALE);
            }
            return locks;
        }
        // Names that keep changing under a run of replacements.
        if (attempt == 16)
            throwErrno(EBUSY);
    }
}

UniqueFd Volume::removeEntry(Inode& parent, const char* name, int flags) {
    if (isRoot(parent) && isReservedRootName(name))
        throwErrno(ENOENT);
    const BackingFd dir = folderFd(parent);
    // Removes the file looked at, never a work file renamed over its name
    // meanwhile (which would take the user's removal with it).
    HeldName held{&parent, dir.get(), name};
    const auto locks = holdNames({&held, 1});
    if (!held.exists)
        throwErrno(ENOENT);
    const struct stat& st = held.st;
    const Identity& identity = held.id;
    const std::shared_ptr<Inode> inode = liveInode(identity);
    // The metadata goes with the last link; its record is dropped only if it
    // names the removed inode (which also covers a name swapped meanwhile).
    std::string id;
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink <= 1)) {
        if (auto known = knownId(inode)) {
            id = std::move(*known);
        } else {
            id = store().readIdAt(dir.get(), name);
        }
    }
    // Kept only for a file with blocks to free: an empty file's last
    // reference costs the removal next to nothing.
    UniqueFd last;
    if (!S_ISDIR(st.st_mode) && st.st_nlink <= 1 && st.st_blocks > 0)
        last = UniqueFd(::openat(dir.get(), name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
    // A work file's note goes first: the name given in pending/ speaks for
    // the file from here on.
    if (inode)
        store().clearPending(inode->workNote.exchange(-1));
    // A volume killed between the removal and its record's leaves the file
    // named only in pending/, which proves the record unused.
    const std::string aside = S_ISREG(st.st_mode) && !id.empty() ? store().setAside(dir.get(), name, id) : "";
    if (::unlinkat(dir.get(), name, flags) != 0) {
        const int error = errno;
        store().dropAside(aside);
        throwErrno(error);
    }
    killPoint("unlink");
    if (inode) {
        std::lock_guard lock(inode->refMutex);
        std::erase_if(inode->names, [&](const Inode::Name& n) { return n.folder.get() == &parent && n.name == name; });
    }
    dropRecordOf(id, identity);
    store().dropAside(aside);
    return last;
}

void Volume::dropRecordOf(const std::string& id, const Identity& file) {
    if (id.empty())
        return;
    forgetCarrier(id, file);
    const auto record = store().load(id);
    if (record && recordOf(*record, file.ino))
        store().remove(id);
}

void Volume::rename(fuse_req_t req, fuse_ino_t parentIno, const char* name, fuse_ino_t newParentIno,
                    const char* newName, unsigned int flags) {
    Inode& parent = inodeOf(parentIno);
    Inode& newParent = inodeOf(newParentIno);
    if (isRoot(parent) && isReservedRootName(name))
        throwErrno(ENOENT);
    checkCreatableName(newParent, newName);
    if (parent.kind != Inode::Kind::Backing)
        throwErrno(ENOTDIR);
    const BackingFd from = folderFd(parent);
    const BackingFd to = &newParent == &parent ? BackingFd() : folderFd(newParent);
    const int toFd = &newParent == &parent ? from.get() : to.get();
    // Both names are held still against a replacement: the file moved is
    // the one looked at, and one renamed over its new name is never renamed
    // over in turn by a work file made of the file it replaced.
    HeldName held[2] = {{&parent, from.get(), name}, {&newParent, toFd, newName}};
    auto locks = holdNames(held);
    if (!held[0].exists)
        throwErrno(ENOENT);
    // A replaced file loses its last link here; its metadata goes with it.
    const struct stat& source = held[0].st;
    const struct stat& victim = held[1].st;
    const Identity& sourceId = held[0].id;
    const Identity& victimIdentity = held[1].id;
    std::string victimId;
    const bool exists = held[1].exists;
    const bool replaces = exists && (flags & RENAME_EXCHANGE) == 0 &&
                          (victim.st_dev != source.st_dev || victim.st_ino != source.st_ino) &&
                          (S_ISDIR(victim.st_mode) || (S_ISREG(victim.st_mode) && victim.st_nlink <= 1));
    if (replaces) {
        if (auto known = knownId(liveInode(victimIdentity))) {
            victimId = std::move(*known);
        } else {
            victimId = store().readIdAt(toFd, newName);
        }
    }
    // As for a removal (removeEntry); a work file renamed, or renamed over,
    // is no longer where its note says.
    for (const HeldName& entry : held) {
        if (entry.inode)
            store().clearPending(entry.inode->workNote.exchange(-1));
    }
    const std::string aside =
        !victimId.empty() && S_ISREG(victim.st_mode) ? store().setAside(toFd, newName, victimId) : "";
    if (::renameat2(from.get(), name, toFd, newName, flags) != 0) {
        const int error = errno;
        store().dropAside(aside);
        throwErrno(error);
    }
    // Another program's move of a work file changes it as a write would:
    // its run gives way, and the file, wherever it went, is an ordinary one
    // from now on (one its run moves is that run's own step).
    bool leftWork[2] = {false, false};
    for (int i = 0; i < ((flags & RENAME_EXCHANGE) != 0 ? 2 : 1); ++i) {
        if (held[i].inode)
            leftWork[i] = takeWorkAway(req, *held[i].inode, held[i].name);
    }
    if (!victimId.empty())
        killPoint("rename-over");
    if (exists)
        renamed(victimIdentity, newParent, newName, (flags & RENAME_EXCHANGE) != 0 ? &parent : nullptr, name);
    renamed(sourceId, parent, name, &newParent, newName);
    locks.clear();
    dropRecordOf(victimId, victimIdentity);
    store().dropAside(aside);
    // The record tells its file from copies by its place (loadMeta).
    notePathChange(liveInode(sourceId), leftWork[0]);
    if (exists && (flags & RENAME_EXCHANGE) != 0)
        notePathChange(liveInode(victimIdentity), leftWork[1]);
    fuse_reply_err(req, 0);
}

void Volume::statfs(fuse_req_t req, fuse_ino_t) {
    struct statvfs sv {};
    if (::fstatvfs(m_rootFd.get(), &sv) != 0)
        throwErrno();
    fuse_reply_statfs(req, &sv);
}

// Called before the request that changed the file is answered, so that its
// caller's next read or stat sees the change. Safe there: the kernel holds no
// page of the file for a flush or an attribute request, and the invalidation
// takes no inode lock.
void Volume::invalidate(Inode& inode) {
    if (m_session == nullptr)
        return;
    const fuse_ino_t ino = isRoot(inode) ? FUSE_ROOT_ID : reinterpret_cast<fuse_ino_t>(&inode);
    // ENOENT: the kernel has already forgotten the inode, nothing is cached.
    (void)fuse_lowlevel_notify_inval_inode(m_session, ino, 0, 0);
}

void Volume::invalidateAttributes(Inode& inode) {
    if (m_session == nullptr)
        return;
    const fuse_ino_t ino = isRoot(inode) ? FUSE_ROOT_ID : reinterpret_cast<fuse_ino_t>(&inode);
    // A negative offset drops the attributes only: no page is touched, so
    // this is safe inside a request for the same inode.
    (void)fuse_lowlevel_notify_inval_inode(m_session, ino, -1, 0);
}

}  // namespace tolvane::volume
