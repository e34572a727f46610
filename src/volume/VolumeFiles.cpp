// File content: opening, reading and writing, and the decompression that
// precedes any write to a compressed file.

#include "platform/VolumeProtocol.h"
#include "volume/CallerUmask.h"
#include "volume/FileCopy.h"
#include "volume/FlushWorkers.h"
#include "volume/MacNames.h"
#include "volume/Volume.h"
#include "volume/VolumeLog.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <climits>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace tolvane::volume {
namespace {

FileHandle& handleOf(fuse_file_info* fi) {
    return *reinterpret_cast<FileHandle*>(fi->fh);
}

// Write-only descriptors write straight from the caller's pages, without a
// copy through the kernel's cache (writes are then about as fast as on the
// backing directory); they cannot be mapped, so nothing depends on the cache.
// O_DIRECT asks for the same.
bool usesDirectIo(int flags) {
    return (flags & O_DIRECT) != 0 || (flags & O_ACCMODE) == O_WRONLY;
}

// Removes the file a request made as `name` and must take back, unless the
// name leads to another file by now (one renamed over it meanwhile).
void removeMade(int dirFd, const char* name, int madeFd) {
    struct stat made {
    }, now{};
    if (::fstat(madeFd, &made) == 0 && ::fstatat(dirFd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        made.st_dev == now.st_dev && made.st_ino == now.st_ino) {
        ::unlinkat(dirFd, name, 0);
    }
}

// False when the caller is gone (interrupted): the handle went with it.
bool replyOpen(fuse_req_t req, fuse_file_info* fi, std::unique_ptr<FileHandle> handle) {
    fi->fh = reinterpret_cast<std::uint64_t>(handle.get());
    if (fuse_reply_open(req, fi) != 0)
        return false;
    (void)handle.release();
    return true;
}

}  // namespace

void Volume::loadMeta(Inode& inode, const struct stat* current, const EntryAt* where, int fd) {
    if (inode.metaLoaded || inode.kind != Inode::Kind::Backing)
        return;
    inode.meta = MetaRecord{};
    inode.id.clear();
    inode.metaBroken = false;
    inode.forkChanged();
    if (takeMadeRecord(inode)) {
        inode.metaLoaded = true;
        return;
    }
    if (inode.type == S_IFREG || inode.type == S_IFDIR) {
        std::string id;
        bool read = false;
        if (where != nullptr) {
            // Read by name, then proven to be this file's: the name still
            // leads to it after the read.
            id = store().readIdAt(where->dirFd, where->name);
            struct stat again {};
            Identity now;
            read = statEntry(where->dirFd, where->name, 0, &again, &now) == 0 && inode.is(now);
        }
        BackingFd at;
        if (!read && fd >= 0) {
            id = store().readIdOpen(fd);
        } else if (!read) {
            at = backing(inode);
            id = at.isOpen() ? store().readIdOpen(at.get()) : store().readId(at.get());
        }
        bool usable = false;
        if (!id.empty()) {
            MetaStore::RecordFile recordFile;
            MetaStore::RecordFile* slot = recordSlot(inode) != nullptr ? &recordFile : nullptr;
            auto record = store().load(id, slot);
            if (record && record->origin != 0 && record->origin != store().origin()) {
                // Written by the backing directory this one is a copy of (a
                // restored backup), where inode numbers say nothing: the
                // record belongs to the file at the place it names, and a
                // copy elsewhere that carries its id never takes it. A
                // record that names no place, or a place where no file
                // carries its id any more, is shared by every file that
                // carries it (claimRestored).
                const AtPath owner = record->path.empty() ? AtPath::Neither : atPath(record->path, inode, id);
                if (owner == AtPath::AnotherWithId ||
                    (owner == AtPath::Neither && !claimRestored(inode, id, *record, slot, fd))) {
                    record.reset();
                } else {
                    record->ino = inode.ino;
                    record->origin = store().origin();
                    (void)refreshPath(inode, id, *record);
                    inode.storeUnsynced = true;
                    try {
                        store().save(id, *record, slot);
                    } catch (const SysError&) {
                        // Adopted again at the next load.
                    }
                }
            } else if (record && record->ino == inode.ino && refreshPath(inode, id, *record)) {
                // Moved since the record was written (a folder above it
                // renamed, or a record of an earlier format).
                inode.storeUnsynced = true;
                try {
                    store().save(id, *record, slot);
                } catch (const SysError&) {
                    // Brought up to date at the next load or update.
                }
            }
            // A record naming another inode of this store belongs to the
            // file this one was copied from behind the volume's back: never
            // adopt it.
            if (record && record->ino == inode.ino) {
                inode.meta = std::move(*record);
                inode.id = std::move(id);
                inode.recordFd = std::move(recordFile);
                usable = true;
            }
        }
        struct stat st {};
        if (!usable && inode.type == S_IFREG && current != nullptr)
            st = *current;
        if (!usable && inode.type == S_IFREG && current == nullptr) {
            if (at.get() < 0)
                at = backing(inode);
            if (::fstatat(at.get(), "", &st, AT_EMPTY_PATH) != 0)
                throwErrno();
        }
        if (!usable && inode.type == S_IFREG && ((st.st_mode & S_ISVTX) != 0 || (!id.empty() && st.st_size == 0))) {
            // Its content lived in the record and the fork: without them the
            // file can only fail, never read as empty.
            inode.metaBroken = true;
            logError("the compressed form of {} is missing, damaged or another file's; it reads as EIO",
                     at.get() >= 0 ? procTarget(at.get())
                     : fd >= 0     ? procTarget(fd)
                                   : pathOf(inode).value_or(where->name));
        }
    }
    inode.metaLoaded = true;
}

std::optional<std::string> Volume::pathOf(Inode& inode) {
    std::vector<std::string> parts;
    std::shared_ptr<Inode> holder;  // keeps the folder reached alive
    Inode* at = &inode;
    while (!isRoot(*at)) {
        Inode::Name name;
        {
            std::lock_guard lock(at->refMutex);
            if (at->names.empty())
                return std::nullopt;
            name = at->names.back();
        }
        parts.push_back(std::move(name.name));
        holder = std::move(name.folder);
        at = holder.get();
        if (parts.size() > PATH_MAX / 2)
            return std::nullopt;
    }
    std::string path;
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
        if (!path.empty())
            path += '/';
        path += *it;
    }
    return path;
}

Volume::AtPath Volume::atPath(const std::string& path, const Inode& inode, const std::string& id) {
    if (path.empty())
        return AtPath::Neither;
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, m_rootFd.get(), path.c_str(), &how, sizeof how)));
    struct stat st {};
    Identity found;
    if (!fd.isValid() || statEntry(fd.get(), "", AT_EMPTY_PATH, &st, &found) != 0)
        return AtPath::Neither;
    if (inode.is(found))
        return AtPath::Itself;
    return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)
               ? (store().readId(fd.get()) == id ? AtPath::AnotherWithId : AtPath::Neither)
               : AtPath::Neither;
}

bool Volume::refreshPath(Inode& inode, const std::string& id, MetaRecord& record) {
    const std::optional<std::string> now = pathOf(inode);
    if (!now || *now == record.path)
        return false;
    // A file with several names keeps the one recorded while it leads to
    // it; a name the volume remembers wrongly is never recorded.
    if (atPath(record.path, inode, id) == AtPath::Itself || atPath(*now, inode, id) != AtPath::Itself)
        return false;
    record.path = *now;
    return true;
}

void Volume::notePathChange(const std::shared_ptr<Inode>& inode, bool leftWork) noexcept {
    if (!inode || inode->kind != Inode::Kind::Backing || (inode->type != S_IFREG && inode->type != S_IFDIR))
        return;
    try {
        std::lock_guard lock(inode->metaMutex);
        loadMeta(*inode);
        if (inode->id.empty() || inode->metaBroken)
            return;
        MetaRecord record = inode->meta;
        bool changed = refreshPath(*inode, inode->id, record);
        changed = (leftWork && record.erase(platform::protocol::kWorkFileMarkerName)) || changed;
        if (changed)
            saveMetaLocked(*inode, std::move(record));
    } catch (const SysError& error) {
        logError("cannot record the new place of a renamed file: {}", std::strerror(error.err));
    }
}

void Volume::markCompressed(Inode& inode, bool compressed, int fd) {
    struct stat st {};
    if (inode.type != S_IFREG)
        return;
    const BackingFd at = fd < 0 ? backing(inode) : BackingFd();
    const int file = fd < 0 ? at.get() : fd;
    if (::fstatat(file, "", &st, AT_EMPTY_PATH) != 0)
        return;
    const mode_t wanted = compressed ? (st.st_mode | S_ISVTX) : (st.st_mode & ~S_ISVTX);
    // A descriptor of our own (O_PATH) refuses fchmod.
    if (wanted != st.st_mode && (fd < 0 && !at.isOpen() ? ::chmod(procPath(file).c_str(), wanted & 07777)
                                                        : ::fchmod(file, wanted & 07777)) != 0)
        logError("cannot mark {} as compressed: {}", procTarget(file), std::strerror(errno));
}

// A file held open for writing is in the middle of an update: its writer
// sets its attributes one by one (a work file gets five or six) and makes it
// durable with fsync or ends with close. Its record is then written once, at
// the first of: an fsync of the file, a close by a writer (flush), the last
// release of a writer, the replacement of a file by it, the volume's orderly
// end. Nothing reads the record from the disk meanwhile: the volume has one
// Inode per backing file and serves its attributes from memory.
// What a volume killed meanwhile leaves: the record as it was before the
// update, whole (old or new, never a mix). The writer learns of the loss,
// since its descriptor fails from then on, close() included, and a change
// nobody flushed is what a crash of any file system may lose; an update that
// removes what the old record points to is saved at once (Save::Now). A
// change made with no writer present is written before it is answered.
void Volume::saveMetaLocked(Inode& inode, MetaRecord record, Save when) {
    inode.forkChanged();
    inode.unsynced = true;
    inode.storeUnsynced = true;
    record.ino = inode.ino;
    record.origin = store().origin();
    if (inode.id.empty()) {
        if (inode.type != S_IFREG && inode.type != S_IFDIR)
            throwErrno(EPERM);
        if (auto path = pathOf(inode))
            record.path = std::move(*path);
        std::string id = MetaStore::newId();
        MetaStore::RecordFile recordFile;
        store().saveNew(id, record, recordSlot(inode) != nullptr ? &recordFile : nullptr);
        try {
            const BackingFd at = backing(inode);
            if (at.isOpen())
                store().writeIdOpen(at.get(), id);
            else
                store().writeId(at.get(), id);
        } catch (...) {
            store().remove(id);
            throw;
        }
        inode.id = std::move(id);
        inode.recordFd = std::move(recordFile);
        inode.recordPending = false;
        // The id attribute changed the backing file's ctime; the request
        // that got here may be about another file (a clone, a fork entry).
        invalidateAttributes(inode);
    } else {
        (void)refreshPath(inode, inode.id, record);
        // Callers that set what is already there (a work file's flags, say)
        // cost no sidecar write.
        if (encodeRecord(record) == encodeRecord(inode.meta))
            return;
        if (when == Save::Deferrable && inode.writers.load() > 0) {
            inode.recordPending = true;
            inode.meta = std::move(record);
            return;
        }
        store().save(inode.id, record, recordSlot(inode));
        inode.recordPending = false;
    }
    inode.meta = std::move(record);
    if (inode.markPending) {
        markCompressed(inode, (inode.meta.flags & kCompressedFlag) != 0);
        inode.markPending = false;
    }
}

void Volume::writePendingLocked(Inode& inode, int fd) {
    if (inode.recordPending) {
        // No record left: it went with the file's last link, and with it
        // every reason to keep the change.
        (void)store().replace(inode.id, inode.meta, recordSlot(inode));
        inode.recordPending = false;
        inode.forkChanged();
        inode.storeUnsynced = true;
    }
    if (inode.markPending) {
        markCompressed(inode, (inode.meta.flags & kCompressedFlag) != 0, fd);
        inode.markPending = false;
    }
}

void Volume::writePending(Inode& inode) {
    std::lock_guard lock(inode.metaMutex);
    writePendingLocked(inode);
}

MetaStore::RecordFile* Volume::recordSlot(Inode& inode) {
    if (inode.recordFd)
        return &inode.recordFd;
    // Held only while a handle is open: a walk that reads the records of
    // many files holds none of them.
    std::lock_guard lock(inode.refMutex);
    return inode.handles.empty() ? nullptr : &inode.recordFd;
}

void Volume::releaseRecordFile(Inode& inode) {
    MetaStore::RecordFile closing;                  // closed after the locks
    std::shared_ptr<const Inode::StoredForm> form;  // with the fork it holds
    std::lock_guard lock(inode.metaMutex);
    std::lock_guard refLock(inode.refMutex);
    if (inode.handles.empty()) {
        closing = std::move(inode.recordFd);
        form = inode.form.exchange(nullptr);
    }
}

void Volume::noteMadeRecord(const Identity& file, std::string id, MetaRecord record, MetaStore::RecordFile recordFile,
                            std::shared_ptr<Inode> inode) {
    // Without birth times a later file could take the number of one removed
    // before its first load: such files are read as any other (the entry
    // only keeps the Inode, and is never taken).
    if (!file.hasBirth) {
        id.clear();
        recordFile = {};
    }
    std::deque<MadeRecord> dropped;  // closed after the lock
    std::lock_guard lock(m_madeMutex);
    m_made.push_back(MadeRecord{file, std::move(id), std::move(record), std::move(recordFile), std::move(inode)});
    while (m_made.size() > kMadeRecords) {
        dropped.push_back(std::move(m_made.front()));
        m_made.pop_front();
    }
    m_madeCount.store(m_made.size(), std::memory_order_relaxed);
}

bool Volume::takeMadeRecord(Inode& inode) {
    // A record is noted before the answer that lets anyone reach its file:
    // a load of that file sees the count.
    if (!inode.hasBirth || inode.type != S_IFREG || m_madeCount.load(std::memory_order_relaxed) == 0)
        return false;
    MadeRecord made;
    {
        std::lock_guard lock(m_madeMutex);
        const auto it =
            std::find_if(m_made.begin(), m_made.end(), [&](const MadeRecord& m) { return m.file.hasBirth && inode.is(m.file); });
        if (it == m_made.end())
            return false;
        made = std::move(*it);
        m_made.erase(it);
        m_madeCount.store(m_made.size(), std::memory_order_relaxed);
    }
    inode.id = std::move(made.id);
    inode.meta = std::move(made.record);
    inode.recordFd = std::move(made.recordFile);
    return true;
}

std::shared_ptr<const Inode::StoredForm> Volume::storedForm(Inode& inode) {
    if (auto form = inode.form.load())
        return form;
    // Found and kept under the lock that every change of the record or the
    // fork holds: a form kept is never older than either.
    std::lock_guard lock(inode.metaMutex);
    loadMeta(inode);
    if (auto form = inode.form.load())
        return form;
    auto form = std::make_shared<Inode::StoredForm>();
    if ((inode.meta.flags & kCompressedFlag) != 0) {
        const std::string* attribute = inode.meta.find(kDecmpfsName);
        const std::string_view attr = attribute != nullptr ? std::string_view(*attribute) : std::string_view();
        UniqueFd fork;
        const auto header = parseDecmpfsHeader(attr);
        if (header && isResourceForkType(header->type) && inode.meta.hasResourceFork)
            fork = store().openForkIfPresent(inode.id);
        form->compressed = std::make_shared<const CompressedContent>(attr, std::move(fork), inode.meta.forkSealed);
    }
    if (!form->compressed || form->compressed->isReadable())
        inode.form.store(form);
    return form;
}

// Crash safety: the uncompressed content is built aside and proven complete
// before the data fork is replaced; the file stays compressed (its record
// unchanged) until the data fork holds all of it; the record then changes in
// one atomic step, and only after that is the resource fork removed.
void Volume::ensureDecompressed(Inode& inode, bool discardContent) {
    if (inode.type != S_IFREG)
        return;
    std::lock_guard lock(inode.metaMutex);
    loadMeta(inode);
    if (discardContent && inode.metaBroken) {
        // Emptied by its owner: an ordinary empty file again.
        inode.metaBroken = false;
        markCompressed(inode, false);
    }
    if ((inode.meta.flags & kCompressedFlag) == 0)
        return;
    if (!discardContent) {
        UniqueFd fork;
        const std::string* attribute = inode.meta.find(kDecmpfsName);
        const std::string attr = attribute != nullptr ? *attribute : std::string();
        if (inode.meta.hasResourceFork) {
            fork = store().openForkIfPresent(inode.id);
        }
        const CompressedContent content(attr, std::move(fork), inode.meta.forkSealed);
        if (!content.isReadable())
            throwErrno(EIO);
        const UniqueFd temporary = store().createTemporary();
        std::vector<std::byte> buffer(1u << 20);
        for (std::uint64_t offset = 0; offset < content.size();) {
            const long n = content.read(buffer, offset);
            if (n <= 0)
                throwErrno(EIO);
            for (long written = 0; written < n;) {
                const ssize_t w = ::pwrite(temporary.get(), buffer.data() + written,
                                           static_cast<std::size_t>(n - written), static_cast<off_t>(offset) + written);
                if (w < 0) {
                    if (errno == EINTR)
                        continue;
                    throwErrno();
                }
                written += w;
            }
            offset += static_cast<std::uint64_t>(n);
        }
        const UniqueFd data = checkedFd(::open(procPath(backing(inode).get()).c_str(), O_WRONLY | O_CLOEXEC));
        struct stat before {};
        if (::fstat(data.get(), &before) != 0)
            throwErrno();
        if (::ftruncate(data.get(), 0) != 0)
            throwErrno();
        copyAll(temporary.get(), data.get());
        // Storing the content differently is not a modification of it.
        const timespec times[2] = {before.st_atim, before.st_mtim};
        (void)::futimens(data.get(), times);
        // The record below must never reach the disk before the content it
        // points to, even across a power loss.
        if (::fdatasync(data.get()) != 0)
            throwErrno();
    }
    MetaRecord record = inode.meta;
    record.flags &= ~kCompressedFlag;
    record.erase(kDecmpfsName);
    const bool hadFork = record.hasResourceFork;
    record.hasResourceFork = false;
    saveMetaLocked(inode, std::move(record));
    markCompressed(inode, false);
    if (hadFork) {
        store().removeFork(inode.id);
        inode.forkChanged();
    }
    // Same content, other blocks: the kernel's pages stay valid.
    invalidateAttributes(inode);
}

void Volume::leaveCloneGroup(Inode& inode) {
    std::lock_guard lock(inode.metaMutex);
    loadMeta(inode);
    if (inode.meta.cloneGroup == 0)
        return;
    MetaRecord record = inode.meta;
    record.cloneGroup = 0;
    saveMetaLocked(inode, std::move(record));
}

bool Volume::stampBacking(Inode& inode, int fd, const struct stat* current) {
    struct stat st {};
    if (current != nullptr) {
        st = *current;
    } else if (::fstat(fd, &st) != 0) {
        return false;
    }
    std::lock_guard lock(inode.metaMutex);
    const bool same = inode.hasCacheStamp && inode.stampSize == st.st_size &&
                      inode.stampMtime.tv_sec == st.st_mtim.tv_sec && inode.stampMtime.tv_nsec == st.st_mtim.tv_nsec;
    inode.hasCacheStamp = true;
    inode.stampMtime = st.st_mtim;
    inode.stampSize = st.st_size;
    return same;
}

UniqueFd Volume::openReader(Inode& inode, int flags, struct stat* st) {
    std::shared_ptr<Inode> folder;
    std::string name;
    {
        std::lock_guard lock(inode.refMutex);
        // An open file is reached through its handle (backing()).
        if (!inode.handles.empty() || inode.names.empty())
            return {};
        folder = inode.names.back().folder;
        name = inode.names.back().name;
    }
    // Opened by its name and proven to be the file afterwards: one open
    // instead of a path descriptor, its proof and a reopen through /proc.
    // Reading opens change nothing whatever they reach, and O_NONBLOCK keeps
    // a FIFO put in the file's place from holding the request.
    const BackingFd dir = folderFd(*folder);
    UniqueFd fd(::openat(dir.get(), name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    Identity found;
    if (!fd.isValid() || statEntry(fd.get(), "", AT_EMPTY_PATH, st, &found) != 0 || !inode.is(found))
        return {};  // the name leads elsewhere now: backing() finds the file, or ESTALE
    if ((flags & O_NONBLOCK) == 0 && ::fcntl(fd.get(), F_SETFL, flags & (O_APPEND | O_NOATIME | O_NONBLOCK)) != 0)
        return {};
    return fd;
}

void Volume::open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    Inode& inode = inodeOf(ino);
    if (inode.kind == Inode::Kind::ForkEntry) {
        openForkEntry(req, inode, fi);
        return;
    }
    // An open that fails, as one whose caller is gone, lets go of what it
    // loaded for its handle (the record's file, the stored form and its
    // fork) if no other handle is left to use it.
    const std::shared_ptr<Inode> held = inode.shared_from_this();
    try {
        if (!openFile(req, inode, fi))
            releaseRecordFile(inode);
    } catch (...) {
        releaseRecordFile(inode);
        throw;
    }
}

bool Volume::openFile(fuse_req_t req, Inode& inode, fuse_file_info* fi) {
    const bool writes = (fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0;
    auto handle = std::make_unique<FileHandle>();
    const bool truncates = (fi->flags & O_TRUNC) != 0;
    const int flags = fi->flags & ~(O_CREAT | O_EXCL | O_NOCTTY | O_NOFOLLOW | O_DIRECT);
    // A writer's file as it was opened serves the cache stamp below: nothing
    // in between changes it (a truncation does, and is stamped afresh); its
    // last link is looked at again under the lock that orders it against a
    // replacement (beginWrite). A reader's serves the stamp, and the load of
    // its record.
    struct stat opened {};
    if (!writes && inode.type == S_IFREG)
        handle->fd = openReader(inode, flags, &opened);
    const bool isReader = handle->fd.isValid();
    if (inode.type == S_IFREG && !truncates) {
        std::lock_guard lock(inode.metaMutex);
        loadMeta(inode, isReader ? &opened : nullptr, nullptr, isReader ? handle->fd.get() : -1);
        if (inode.metaBroken)
            throwErrno(EIO);
    }
    // A truncation waits, as any change, until beginWrite lets the writer
    // in: it is made below, not by the open.
    if (!isReader)
        handle->fd = checkedFd(::open(procPath(backing(inode).get()).c_str(), (flags & ~O_TRUNC) | O_CLOEXEC));
    attachHandle(inode, *handle);
    if (writes && inode.type == S_IFREG) {
        beginWrite(req, inode, handle->fd.get());
        handle->writerOf = &inode;
        handle->changing();
        // Once counted as a writer, nobody gives the file a compressed form
        // until the handle goes (setFlagsOrBirthtime): what it writes is
        // what the file reads.
        if (!truncates) {
            ensureDecompressed(inode, false);
            leaveCloneGroup(inode);
        }
    }
    bool hasOpened = isReader;
    if (writes && !truncates && inode.type == S_IFREG)
        hasOpened = ::fstat(handle->fd.get(), &opened) == 0;
    if (truncates && inode.type == S_IFREG &&
        ((flags & O_ACCMODE) != O_RDONLY ? ::ftruncate(handle->fd.get(), 0)
                                         : ::truncate(procPath(handle->fd.get()).c_str(), 0)) != 0) {
        throwErrno();
    }
    if (truncates && inode.type == S_IFREG) {
        // The data fork is empty now; what is left to do is to drop the
        // compressed form the file would otherwise still read as.
        ensureDecompressed(inode, true);
        leaveCloneGroup(inode);
    }
    handle->isWritable = writes;
    handle->isReadable = (flags & O_ACCMODE) != O_WRONLY;
    if (writes && inode.type == S_IFREG) {
        handle->startsWriteback =
            withMeta(inode, [](Inode& i) { return i.meta.find(platform::protocol::kWorkFileMarkerName) != nullptr; });
    }
    if (!writes && inode.type == S_IFREG) {
        const auto form = storedForm(inode);
        if (form->compressed && !form->compressed->isReadable()) {
            logError("the compressed form of {} cannot be read; it reads as EIO", procTarget(handle->fd.get()));
            throwErrno(EIO);
        }
    }
    if (stampBacking(inode, handle->fd.get(), hasOpened ? &opened : nullptr)) {
        fi->keep_cache = 1;
    } else {
        // Changed behind the volume's back, or opened for the first time:
        // the size the kernel caches may be out of date too, and its reads
        // stop at that size.
        fi->keep_cache = 0;
        invalidateAttributes(inode);
    }
    handle->isDirect = usesDirectIo(fi->flags);
    fi->direct_io = handle->isDirect ? 1 : 0;
    // A reader's close has nothing to report or put in place (flush): the
    // kernel need not ask.
    fi->noflush = writes ? 0 : 1;
    return replyOpen(req, fi, std::move(handle));
}

void Volume::create(fuse_req_t req, fuse_ino_t parentIno, const char* name, mode_t mode, fuse_file_info* fi) {
    Inode& parent = inodeOf(parentIno);
    checkCreatableName(parent, name);
    auto handle = std::make_unique<FileHandle>();
    // Whether this request made the file: only then may a failure remove it.
    bool created = false;
    const BackingFd dir = folderFd(parent);
    {
        const CallerUmask umask(req);
        const int flags = (fi->flags | O_CREAT | O_NOFOLLOW) & ~(O_NOCTTY | O_DIRECT);
        // The sticky bit marks compressed files in the backing directory.
        const mode_t fileMode = mode & ~S_ISVTX;
        int fd = ::openat(dir.get(), name, flags | O_EXCL | O_CLOEXEC, fileMode);
        created = fd >= 0;
        if (fd < 0 && errno == EEXIST && (flags & O_EXCL) == 0)
            fd = ::openat(dir.get(), name, flags | O_CLOEXEC, fileMode);
        handle->fd = checkedFd(fd);
    }
    fuse_entry_param e{};
    std::pair<struct stat, Identity> current{};
    try {
        giveToCaller(req, dir.get(), name);
        handle->isWritable = true;
        handle->isReadable = (fi->flags & O_ACCMODE) != O_WRONLY;
        // The file itself, not whatever the name leads to by now.
        if (statEntry(handle->fd.get(), "", AT_EMPTY_PATH, &current.first, &current.second) != 0)
            throwErrno();
        e = entryFor(parent, name, created, dir.get(), &current);
    } catch (...) {
        if (created) {
            removeMade(dir.get(), name, handle->fd.get());
            handle.reset();
        }
        throw;
    }
    Inode& inode = *reinterpret_cast<Inode*>(e.ino);
    try {
        attachHandle(inode, *handle);
        beginWrite(req, inode, handle->fd.get());
        handle->writerOf = &inode;
        handle->changing();
        // A work file its run makes itself (where the volume cannot make
        // one marked) is that run's, as one the volume makes.
        if (created && std::string_view(name).ends_with(".slimtmp")) {
            std::lock_guard lock(inode.openMutex);
            inode.workRun = fuse_req_ctx(req)->pid;
        }
    } catch (...) {
        forgetOne(inode, 1);
        if (created) {
            removeMade(dir.get(), name, handle->fd.get());
            handle.reset();
        }
        throw;
    }
    // A file made here is as the lookup just saw it (a plain file: its
    // attributes are the backing file's own). Should it have changed since,
    // the stamp is older than the file, and the next open drops the cache.
    (void)stampBacking(inode, handle->fd.get(), created ? &e.attr : nullptr);
    fi->fh = reinterpret_cast<std::uint64_t>(handle.get());
    fi->keep_cache = 1;
    handle->isDirect = usesDirectIo(fi->flags);
    fi->direct_io = handle->isDirect ? 1 : 0;
    if (fuse_reply_create(req, &e, fi) == 0) {
        (void)handle.release();
    } else {
        // The caller is gone (interrupted): it was told nothing was made.
        if (created)
            removeMade(dir.get(), name, handle->fd.get());
        handle.reset();
        forgetOne(inode, 1);
    }
}

void Volume::read(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset, fuse_file_info* fi) {
    FileHandle& handle = handleOf(fi);
    Inode& inode = inodeOf(ino);
    if (handle.fork) {
        thread_local std::vector<std::byte> buffer;
        buffer.resize(size);
        const long n = handle.fork->readSome(buffer, static_cast<std::uint64_t>(offset));
        if (n < 0) {
            logError("the resource fork of {} cannot be read at {}; it reads as EIO",
                     inode.target ? pathOf(*inode.target).value_or(procTarget(handle.fd.get()))
                                  : procTarget(handle.fd.get()),
                     offset);
            throwErrno(static_cast<int>(-n));
        }
        fuse_reply_buf(req, reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
        return;
    }
    // Whatever form the file had when this handle was opened: a writer may
    // have stored it uncompressed since, or the volume compressed it.
    const auto form = inode.kind == Inode::Kind::Backing && inode.type == S_IFREG ? storedForm(inode) : nullptr;
    if (const CompressedContent* content = form ? form->compressed.get() : nullptr) {
        thread_local std::vector<std::byte> buffer;
        buffer.resize(size);
        const long n = content->read(buffer, static_cast<std::uint64_t>(offset));
        if (n < 0) {
            logError("the compressed form of {} cannot be read at {}; it reads as EIO", procTarget(handle.fd.get()),
                     offset);
            throwErrno(static_cast<int>(-n));
        }
        fuse_reply_buf(req, reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(n));
        return;
    }
    fuse_bufvec buf = FUSE_BUFVEC_INIT(size);
    buf.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    buf.buf[0].fd = handle.fd.get();
    buf.buf[0].pos = offset;
    fuse_reply_data(req, &buf, FUSE_BUF_SPLICE_MOVE);
}

void Volume::writeBuf(fuse_req_t req, fuse_ino_t ino, fuse_bufvec* in, off_t offset, fuse_file_info* fi) {
    FileHandle& handle = handleOf(fi);
    inodeOf(ino).unsynced = true;
    handle.wrote.store(true, std::memory_order_relaxed);
    handle.changing();
    fuse_bufvec out = FUSE_BUFVEC_INIT(fuse_buf_size(in));
    out.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    out.buf[0].fd = handle.fd.get();
    out.buf[0].pos = offset;
    const ssize_t n = fuse_buf_copy(&out, in, FUSE_BUF_SPLICE_NONBLOCK);
    handle.changing();
    if (n < 0)
        throwErrno(static_cast<int>(-n));
    if (handle.startsWriteback && n > 0) {
        // Only started: the flush before the replacement still waits for it.
        (void)::sync_file_range(handle.fd.get(), offset, n, SYNC_FILE_RANGE_WRITE);
    }
    if (handle.isDirect && n > 0 && m_session != nullptr) {
        // A direct write passes the kernel's cache by: drop what it holds of
        // the range before the writer returns, so no reader sees old bytes.
        (void)fuse_lowlevel_notify_inval_inode(m_session, ino, offset, n);
    }
    fuse_reply_write(req, static_cast<std::size_t>(n));
}

bool Volume::commitForkDraft(FileHandle& handle) {
    if (!handle.forkOwner)
        return false;
    Inode& owner = *handle.forkOwner;
    // Its writer was judged when it opened the fork (openForkEntry).
    const auto held = holdForChange(nullptr, owner);
    // Flushes of one handle may run at once (descriptors closed on two
    // threads); the owner's lock makes one of them commit.
    std::lock_guard lock(owner.metaMutex);
    if (!handle.forkDraftPending)
        return false;
    loadMeta(owner);
    owner.unsynced = true;
    owner.storeUnsynced = true;
    store().commitFork(handle.forkDraft, handle.fd.get(), owner.id);
    killPoint("fork-write");
    owner.forkChanged();
    handle.forkDraftPending = false;
    handle.forkDraft.clear();
    std::shared_ptr<const UniqueFd> draft;  // closed after the lock
    {
        std::lock_guard entryLock(handle.forkEntry->metaMutex);
        draft = std::move(handle.forkEntry->draft);
    }
    if (!owner.meta.hasResourceFork || !owner.meta.forkSealed) {
        MetaRecord record = owner.meta;
        record.hasResourceFork = true;
        record.forkSealed = true;
        saveMetaLocked(owner, std::move(record), Save::Deferrable);
    }
    owner.noteChanged();
    return (owner.meta.flags & kCompressedFlag) != 0;
}

void Volume::flush(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    FileHandle& handle = handleOf(fi);
    // close() waits for the flush, not for the release: the fork must be in
    // place, and the file's change count final, when close() returns.
    if (handle.writerOf != nullptr) {
        std::lock_guard lock(handle.writerOf->openMutex);
        handle.countChanges();
    }
    if (commitForkDraft(handle))
        invalidate(*handle.forkOwner);
    if (handle.writerOf != nullptr)
        writePending(*handle.writerOf);
    // Reports errors of delayed writes on the backing file, as close() would
    // (a handle that wrote nothing has none to report).
    if (handle.wrote.load(std::memory_order_relaxed) || handle.forkOwner) {
        const int dupFd = ::dup(handle.fd.get());
        if (dupFd < 0)
            throwErrno();
        if (::close(dupFd) != 0)
            throwErrno();
    }
    fuse_reply_err(req, 0);
}

bool Volume::dropNamelessRecord(Inode& inode) noexcept {
    {
        std::lock_guard lock(inode.refMutex);
        if (!inode.handles.empty())
            return false;
    }
    store().clearPending(inode.workNote.exchange(-1));
    std::string id;
    {
        // The record as the volume holds it: one whose writing waits, or
        // that a removal took from the disk before a fork was put beside it,
        // is known here only.
        std::lock_guard lock(inode.metaMutex);
        if (!inode.metaLoaded || !recordOf(inode.meta, inode.ino))
            return true;
        id = inode.id;
        inode.recordPending = false;
        inode.markPending = false;
    }
    if (id.empty())
        return true;
    try {
        forgetCarrier(id, Identity{inode.dev, inode.ino, inode.type, inode.hasBirth, inode.birth});
        store().remove(id);
    } catch (const std::exception& error) {
        logError("cannot drop the record of a file with no name left: {}", error.what());
    } catch (const SysError& error) {
        logError("cannot drop the record of a file with no name left: {}", std::strerror(error.err));
    }
    return true;
}

void Volume::release(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    std::unique_ptr<FileHandle> handle(reinterpret_cast<FileHandle*>(fi->fh));
    // What this handle wrote is in the kernel's cache already.
    Inode& inode = inodeOf(ino);
    if (handle->wrote.load(std::memory_order_relaxed) && inode.kind == Inode::Kind::Backing)
        (void)stampBacking(inode, handle->fd.get());
    bool changed = false;
    try {
        changed = commitForkDraft(*handle);
    } catch (const SysError&) {
        // Nobody waits for a release: an unnamed draft goes with its last
        // descriptor, a named one stays in tmp/ until the next start.
        if (handle->forkEntry) {
            std::shared_ptr<const UniqueFd> draft;  // closed after the lock
            std::lock_guard entryLock(handle->forkEntry->metaMutex);
            draft = std::move(handle->forkEntry->draft);
        }
    }
    const std::shared_ptr<Inode> forkOwner = std::move(handle->forkOwner);
    const std::shared_ptr<Inode> writerOf =
        handle->writerOf != nullptr ? handle->writerOf->shared_from_this() : nullptr;
    // A work file that lost its last name while written (another program
    // renamed over it, or removed it): what its run stored since goes with
    // it, as its last handle goes, a reader's as well as its writer's. Not
    // one that replaced its file: that file goes on under another Inode,
    // whose handles may still read it.
    Inode* const work = writerOf ? writerOf.get()
                        : inode.kind == Inode::Kind::Backing && inode.type == S_IFREG && !forkOwner ? &inode
                                                                                                   : nullptr;
    bool nameless = false;
    if (work != nullptr) {
        bool isWork = false;
        {
            std::lock_guard lock(work->openMutex);
            isWork = work->workRun != 0 && !work->replaced;
        }
        struct stat last {};
        nameless = isWork && ::fstat(handle->fd.get(), &last) == 0 && last.st_nlink == 0;
    }
    handle.reset();
    // Kept alive past the answer, after which the kernel may forget it.
    const std::shared_ptr<Inode> closed = inode.kind == Inode::Kind::Backing ? sharedInode(ino) : nullptr;
    const bool dropped = nameless && dropNamelessRecord(*work);
    if (writerOf && !dropped) {
        // The last writer may be gone without a flush that could write
        // (one that failed, or a writer closed on another thread meanwhile).
        try {
            writePending(*writerOf);
        } catch (const SysError& error) {
            logError("cannot store the attributes of a closed file: {}", std::strerror(error.err));
        }
    }
    fuse_reply_err(req, 0);
    if (changed)
        invalidate(*forkOwner);
    if (closed)
        releaseRecordFile(*closed);
}

void Volume::fsync(fuse_req_t req, fuse_ino_t ino, int datasync, fuse_file_info* fi) {
    FileHandle& handle = handleOf(fi);
    Inode& inode = inodeOf(ino);
    if (inode.kind == Inode::Kind::Backing && inode.type == S_IFREG && !handle.forkOwner) {
        // A file's content may live in its record and fork: they are part of it.
        syncFile(inode, handle.fd.get());
    } else if ((datasync != 0 ? ::fdatasync(handle.fd.get()) : ::fsync(handle.fd.get())) != 0) {
        throwErrno();
    }
    fuse_reply_err(req, 0);
}

void Volume::syncFile(Inode& inode, int fd) {
    // Cleared first: a change made while this runs is flushed by the next one.
    inode.unsynced = false;
    std::string id;
    MetaStore::RecordFile record;
    bool hasFork = false;
    {
        std::lock_guard lock(inode.metaMutex);
        loadMeta(inode);
        writePendingLocked(inode, fd);
        // A record and fork flushed before and unchanged since (every change
        // of them happens under metaMutex) need no flush again: an fsync of
        // a file that only had data written costs one flush, not three.
        if (inode.storeUnsynced) {
            id = inode.id;
            record = inode.recordFd;
            // A fork the record does not name is none of the file's (one
            // being removed, or none at all).
            hasFork = inode.meta.hasResourceFork;
        }
        inode.storeUnsynced = false;
    }
    try {
        // Every flush at once: none of them needs another done first, and
        // all are complete before this returns, so before any rename that
        // makes the file reachable by a name.
        std::vector<FlushWorkers::Flush> flushes{{fd, "data"}};
        MetaStore::SyncTargets targets;
        if (!id.empty()) {
            targets = store().syncTargets(id, record, hasFork);
            for (const MetaStore::RecordFile& file : targets.files)
                flushes.push_back({file->get(), "sidecar"});
            for (const int folder : targets.folders)
                flushes.push_back({folder, "folder"});
        }
        if (const int error = FlushWorkers::syncAll(flushes); error != 0)
            throwErrno(error);
    } catch (...) {
        inode.unsynced = true;
        std::lock_guard lock(inode.metaMutex);
        inode.storeUnsynced = true;
        throw;
    }
    trace("sync-data", inode);
    if (!id.empty())
        trace("sync-record", inode);
}

void Volume::trace(const char* step, const Inode& inode) const {
    if (m_trace)
        logError("trace {} {}", step, inode.ino);
    killPoint(step);
}

void Volume::killPoint(const char* step) const {
    if (m_killAt != nullptr && std::strcmp(m_killAt, step) == 0)
        ::kill(::getpid(), SIGKILL);
    // For tests that act inside a step's window: with BRISMA_VOLUME_HOLD_AT
    // naming the step, the volume writes the step's name to the FIFO
    // `reached` in BRISMA_VOLUME_HOLD_DIR and goes on once the FIFO `go`
    // there was written and closed.
    static const char* const holdAt = std::getenv("BRISMA_VOLUME_HOLD_AT");
    static const char* const holdDir = std::getenv("BRISMA_VOLUME_HOLD_DIR");
    if (holdAt == nullptr || holdDir == nullptr || std::strcmp(holdAt, step) != 0)
        return;
    const std::string dir(holdDir);
    if (const UniqueFd reached(::open((dir + "/reached").c_str(), O_WRONLY | O_CLOEXEC)); reached.isValid())
        (void)!::write(reached.get(), step, std::strlen(step));
    if (const UniqueFd go(::open((dir + "/go").c_str(), O_RDONLY | O_CLOEXEC)); go.isValid()) {
        char byte = 0;
        while (::read(go.get(), &byte, 1) > 0) {
        }
    }
}

void Volume::fallocate(fuse_req_t req, fuse_ino_t ino, int mode, off_t offset, off_t length, fuse_file_info* fi) {
    FileHandle& handle = handleOf(fi);
    inodeOf(ino).unsynced = true;
    if (!handle.isWritable)
        throwErrno(EBADF);
    handle.wrote.store(true, std::memory_order_relaxed);
    handle.changing();
    const int rc = ::fallocate(handle.fd.get(), mode, offset, length);
    handle.changing();
    if (rc != 0)
        throwErrno();
    fuse_reply_err(req, 0);
}

void Volume::lseek(fuse_req_t req, fuse_ino_t ino, off_t offset, int whence, fuse_file_info* fi) {
    FileHandle& handle = handleOf(fi);
    Inode& inode = inodeOf(ino);
    const auto form = inode.kind == Inode::Kind::Backing && inode.type == S_IFREG ? storedForm(inode) : nullptr;
    if (const CompressedContent* content = form ? form->compressed.get() : nullptr) {
        // Decoded content has no holes.
        const auto size = static_cast<off_t>(content->size());
        if (offset >= size)
            throwErrno(ENXIO);
        fuse_reply_lseek(req, whence == SEEK_HOLE ? size : offset);
        return;
    }
    const off_t result = ::lseek(handle.fd.get(), offset, whence);
    if (result < 0)
        throwErrno();
    fuse_reply_lseek(req, result);
}

void Volume::openForkEntry(fuse_req_t req, Inode& entry, fuse_file_info* fi) {
    const auto token = findToken(entry.token, true);
    const fuse_ctx* ctx = fuse_req_ctx(req);
    if (!token || (ctx->uid != 0 && ctx->uid != token->uid))
        throwErrno(EACCES);
    const bool writes = (fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & O_TRUNC) != 0;
    if (writes && token->kind != Token::Kind::ForkWrite)
        throwErrno(EACCES);
    Inode& target = *token->target;
    auto handle = std::make_unique<FileHandle>();
    if (writes) {
        {
            std::unique_lock held(target.openMutex);
            checkWorkChange(req, target);
        }
        std::lock_guard lock(target.metaMutex);
        loadMeta(target);
        if (target.id.empty())
            saveMetaLocked(target, target.meta);
        const bool keep = target.meta.hasResourceFork && (fi->flags & O_TRUNC) == 0;
        handle->fd = store().createForkDraft(target.id, keep, target.meta.forkSealed, &handle->forkDraft);
        handle->forkDraftPending = true;
        // The entry shows the draft's size while it is written.
        auto draft = std::make_shared<const UniqueFd>(checkedFd(::fcntl(handle->fd.get(), F_DUPFD_CLOEXEC, 0)));
        handle->isWritable = true;
        handle->forkOwner = token->target;
        handle->forkEntry = sharedInode(reinterpret_cast<fuse_ino_t>(&entry));
        std::lock_guard entryLock(entry.metaMutex);
        entry.draft = std::move(draft);
    } else {
        const auto [hasFork, sealed, id] = withMeta(target, [](Inode& t) {
            return std::tuple{t.meta.hasResourceFork, t.meta.forkSealed, t.id};
        });
        if (!hasFork)
            throwErrno(ENOENT);
        // Something else than a file in its place: as damaged.
        UniqueFd stored = store().openForkIfPresent(id);
        if (const int error = errno; !stored.isValid() && error != EIO)
            throwErrno(error);
        handle->fd = std::move(stored);
        // Reads go through the fork's checks (Volume::read).
        auto fork = handle->fd.isValid()
                        ? ForkFile::open(checkedFd(::fcntl(handle->fd.get(), F_DUPFD_CLOEXEC, 0)), sealed)
                        : std::nullopt;
        if (!fork) {
            logError("the resource fork of {} is damaged; it reads as EIO", pathOf(target).value_or("fork " + id));
            throwErrno(EIO);
        }
        handle->fork = std::make_shared<const ForkFile>(std::move(*fork));
        fi->noflush = 1;  // as for any reader (open)
    }
    fi->direct_io = 1;
    fi->keep_cache = 0;
    replyOpen(req, fi, std::move(handle));
}

}  // namespace tolvane::volume
