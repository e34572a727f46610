// The work-file operations of the channel: a work file that exists only with
// its marker, and the replacement of a file by its work file in one checked
// step. Both happen inside the volume because only the volume sees every
// handle open on a file and can make a name appear already marked.

#include "platform/VolumeProtocol.h"
#include "volume/FlushWorkers.h"
#include "volume/MacNames.h"
#include "volume/Volume.h"
#include "volume/VolumeLeftovers.h"
#include "volume/VolumeLog.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace tolvane::volume {

namespace protocol = platform::protocol;

std::string procTarget(int fd) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(procPath(fd).c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size())
        return {};
    target.resize(static_cast<std::size_t>(n));
    return target;
}

namespace {

// A writer that closed its descriptor just before the replacement may still
// have its release on the way; a writer that stays longer keeps its file.
constexpr auto kWriterGrace = std::chrono::milliseconds(1000);

// Whether the thread `caller` (a FUSE caller's id) belongs to the process
// of the thread `run`: /proc/RUN/task names the threads of RUN's whole
// process, whichever of them RUN is. An id the volume cannot see (a caller
// in another pid namespace: 0) belongs to no run.
bool sameProcess(pid_t run, pid_t caller) {
    if (run <= 0 || caller <= 0)
        return false;
    if (run == caller)
        return true;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task/%d", static_cast<int>(run), static_cast<int>(caller));
    return ::access(path, F_OK) == 0;
}

bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.size() <= NAME_MAX &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// What the kernel would check before letting the caller rename over `target`
// in `dir`: write and search access to the directory and, in a sticky one,
// ownership of the directory or of the file.
void checkMayReplace(fuse_req_t req, const struct stat& dir, const struct stat& target) {
    const fuse_ctx* ctx = fuse_req_ctx(req);
    if (ctx->uid == 0)
        return;
    mode_t need = S_IWOTH | S_IXOTH;
    if (ctx->uid == dir.st_uid) {
        need = S_IWUSR | S_IXUSR;
    } else if (callerInGroup(req, dir.st_gid)) {
        need = S_IWGRP | S_IXGRP;
    }
    if ((dir.st_mode & need) != need)
        throwErrno(EACCES);
    if ((dir.st_mode & S_ISVTX) != 0 && ctx->uid != dir.st_uid && ctx->uid != target.st_uid)
        throwErrno(EPERM);
}

// A volume whose callers' process ids read as 0 (it runs in a pid namespace
// of its own, as in a container) cannot tell a run's steps on its work file
// from another program's: it refuses work files with ESRCH, and says why
// once.
void requireCallerId(fuse_req_t req) {
    if (fuse_req_ctx(req)->pid > 0)
        return;
    static std::once_flag said;
    std::call_once(said, [] {
        logError(
            "callers' process ids are not visible here (the volume runs in a pid namespace of its own): "
            "no work file can be told from other programs' changes, so no file is compressed or decompressed");
    });
    throwErrno(ESRCH);
}

// A work file taken by its replacement: from the moment it is judged
// unchanged, everything but its run is refused on it (Volume::checkWorkChange,
// holdNames), and once renamed it is never changed through this Inode again.
class ReplacingWork {
public:
    // ESTALE when anything but its run changed the work file since it was
    // made, or its run is not known: the replacement would carry that into
    // the file, unproven.
    ReplacingWork(Inode& work, pid_t caller) : m_work(work) {
        std::lock_guard lock(work.openMutex);
        if (work.workRun == 0 || work.workTouched || work.workReplacing || work.replaced ||
            !sameProcess(work.workRun, caller))
            throwErrno(ESTALE);
        work.workReplacing = true;
    }
    ReplacingWork(const ReplacingWork&) = delete;
    ReplacingWork& operator=(const ReplacingWork&) = delete;
    ~ReplacingWork() { end(false); }
    // With `renamed`, the work file has its original's name, and the volume
    // serves it under a new Inode from now on: what still reaches this one
    // (a name or a descriptor obtained as the work file) is refused.
    void end(bool renamed) noexcept {
        if (m_ended)
            return;
        m_ended = true;
        {
            std::lock_guard lock(m_work.openMutex);
            m_work.workReplacing = false;
            if (renamed)
                m_work.replaced = true;
        }
        m_work.openChanged.notify_all();
    }

private:
    Inode& m_work;
    bool m_ended = false;
};

}  // namespace

std::uint64_t nextChange() noexcept {
    static std::atomic<std::uint64_t> count{0};
    return count.fetch_add(1, std::memory_order_relaxed) + 1;
}

std::unique_lock<std::mutex> Volume::holdForChange(fuse_req_t req, Inode& inode) {
    if (inode.kind != Inode::Kind::Backing || inode.type != S_IFREG)
        return {};
    std::unique_lock lock(inode.openMutex);
    checkWorkChange(req, inode);
    if (inode.replaced)
        throwErrno(ESTALE);
    return lock;
}

void Volume::checkWorkChange(fuse_req_t req, Inode& inode) {
    if (inode.workRun == 0)
        return;
    if (inode.workReplacing || inode.replaced)
        throwErrno(ESTALE);
    if (req != nullptr && !inode.workTouched && !sameProcess(inode.workRun, fuse_req_ctx(req)->pid))
        inode.workTouched = true;
}

bool Volume::takeWorkAway(fuse_req_t req, Inode& inode, std::string_view from) {
    if (inode.workRun == 0)
        return from.ends_with(".slimtmp");
    if (sameProcess(inode.workRun, fuse_req_ctx(req)->pid))
        return false;
    inode.workTouched = true;
    return true;
}

void Volume::attachHandle(Inode& inode, FileHandle& handle) {
    std::lock_guard lock(inode.refMutex);
    inode.handles.push_back(&handle);
    handle.openOn = &inode;
}

void Volume::beginWrite(fuse_req_t req, Inode& inode, int fd) {
    std::unique_lock lock(inode.openMutex);
    checkWorkChange(req, inode);
    // Looked at under the lock: a replacement renames its work file over the
    // name under it too, so a file opened a moment before may have lost its
    // last name since, and a writer counted here is one it waits for.
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throwErrno();
    if (st.st_nlink == 0 && S_ISREG(st.st_mode))
        throwErrno(ESTALE);
    ++inode.writers;
}

void Volume::createWorkFile(fuse_req_t req, Inode& dir, std::string_view name) {
    if (dir.type != S_IFDIR)
        throwErrno(ENOTDIR);
    if (!isPlainName(name) || !name.ends_with(".slimtmp"))
        throwErrno(EINVAL);
    requireCallerId(req);
    const std::string entry(name);
    checkCreatableName(dir, entry.c_str());
    const BackingFd dirFd = folderFd(dir);
    // Built unnamed in the private folder, given its record with the marker,
    // and only then linked under its name: there is no moment at which the
    // name exists without the marker.
    // Made ahead where possible: the run waits for each work file, and the
    // engine gives it its original's creation time.
    const UniqueFd fd = store().createTemporaryAhead();
    struct stat st {};
    Identity made;
    if (statEntry(fd.get(), "", AT_EMPTY_PATH, &st, &made) != 0)
        throwErrno();
    if (m_isRoot) {
        const fuse_ctx* ctx = fuse_req_ctx(req);
        struct stat dirStat {};
        if (::fstatat(dirFd.get(), "", &dirStat, AT_EMPTY_PATH) != 0)
            throwErrno();
        const gid_t gid = (dirStat.st_mode & S_ISGID) != 0 ? dirStat.st_gid : ctx->gid;
        if (::fchown(fd.get(), ctx->uid, gid) != 0)
            throwErrno();
    }
    MetaRecord record;
    record.ino = st.st_ino;
    if (const auto folder = pathOf(dir))
        record.path = folder->empty() ? entry : *folder + "/" + entry;
    record.set(protocol::kWorkFileMarkerName, std::string_view("\x01", 1));
    std::string id = MetaStore::newId();
    MetaStore::RecordFile recordFile;
    // Its Inode knows its run before the name exists: whatever anyone else
    // does to the file under that name is told from the run's own steps.
    const std::shared_ptr<Inode> inode = registerEntry(dir, entry.c_str(), made, false, false);
    {
        std::lock_guard lock(inode->openMutex);
        inode->workRun = fuse_req_ctx(req)->pid;
    }
    // A volume killed before the name is made leaves the record to the next
    // start, which finds the note.
    const int noted = record.path.empty() ? -1 : store().notePending(workFileNote(id, record.path));
    try {
        store().saveNew(id, record, &recordFile);
        killPoint("work-record");
        store().writeIdOpen(fd.get(), id);
        if (::linkat(AT_FDCWD, procPath(fd.get()).c_str(), dirFd.get(), entry.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            // A backing file system without unnamed files: the caller makes
            // the work file itself.
            throwErrno(errno == ENOENT ? ENOTSUP : errno);
        }
    } catch (...) {
        store().remove(id);
        store().clearPending(noted);
        throw;
    }
    inode->workNote = noted;
    // Its writer opens it next: its record is known, and need not be read.
    noteMadeRecord(made, std::move(id), std::move(record), std::move(recordFile), inode);
    fuse_reply_err(req, 0);
}

void Volume::replaceFile(fuse_req_t req, Inode& work, FileHandle& handle, std::string_view raw) {
    protocol::ReplaceRequest request;
    if (raw.size() != sizeof request)
        throwErrno(EINVAL);
    std::memcpy(&request, raw.data(), sizeof request);
    const std::string name(request.name, ::strnlen(request.name, sizeof request.name));
    if (name.size() == sizeof request.name || !isPlainName(name))
        throwErrno(EINVAL);
    if (work.type != S_IFREG || !handle.isWritable || handle.forkOwner)
        throwErrno(EBADF);
    {
        // Refused before its names are looked at: a work file that another
        // program moved may have its original's very name by now.
        std::lock_guard lock(work.openMutex);
        if (work.workTouched)
            throwErrno(ESTALE);
    }

    // Where the work file is now: its folder, and its name there, by the
    // names the volume reached it by (a path read back would be longer than
    // any buffer for a file deep enough, and would say nothing more).
    struct stat workStat {
    }, entryStat{}, dirStat{}, targetStat{};
    Identity dirIdentity, targetIdentity;
    if (::fstat(handle.fd.get(), &workStat) != 0)
        throwErrno();
    Inode::Names names;
    {
        std::lock_guard lock(work.refMutex);
        names = work.names;
    }
    // A work file given a second name meanwhile is still replaced by its
    // own: the work-file names are tried first, the most recent first.
    std::stable_partition(names.begin(), names.end(),
                          [](const Inode::Name& entry) { return !entry.name.ends_with(".slimtmp"); });
    std::shared_ptr<Inode> folder;
    std::string workName;
    UniqueFd dirFd;
    for (auto it = names.rbegin(); it != names.rend() && !dirFd; ++it) {
        BackingFd above;
        try {
            above = folderFd(*it->folder);
        } catch (const SysError& error) {
            if (error.err == ESTALE)
                continue;  // a folder gone meanwhile: the next name may lead there
            throw;
        }
        if (::fstatat(above.get(), it->name.c_str(), &entryStat, AT_SYMLINK_NOFOLLOW) != 0 ||
            entryStat.st_dev != workStat.st_dev || entryStat.st_ino != workStat.st_ino) {
            continue;
        }
        // The folder's own descriptor is O_PATH: one that can be flushed.
        dirFd = checkedFd(::openat(above.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        folder = it->folder;
        workName = it->name;
    }
    if (!dirFd)
        throwErrno(ESTALE);
    if (statEntry(dirFd.get(), "", AT_EMPTY_PATH, &dirStat, &dirIdentity) != 0)
        throwErrno();
    const bool atRoot = dirStat.st_dev == m_root->dev && dirStat.st_ino == m_root->ino;
    if (workName == name || (atRoot && std::string_view(name).starts_with(protocol::kReservedPrefix)))
        throwErrno(EINVAL);
    if (statEntry(dirFd.get(), name.c_str(), 0, &targetStat, &targetIdentity) != 0)
        throwErrno();
    if (!S_ISREG(targetStat.st_mode) || targetStat.st_ino != request.ino)
        throwErrno(ESTALE);
    checkMayReplace(req, dirStat, targetStat);

    requireCallerId(req);
    ReplacingWork replacing(work, fuse_req_ctx(req)->pid);
    // Kept alive by this, so that a lookup meanwhile shares it.
    const std::shared_ptr<Inode> target = registerEntry(*folder, name.c_str(), targetIdentity, false, false);
    if (target.get() == &work)
        throwErrno(ESTALE);
    UniqueFd targetFd;
    int noted = -1;
    {
        std::unique_lock lock(target->openMutex);
        if (!target->openChanged.wait_for(lock, kWriterGrace, [&] { return target->writers == 0; }))
            throwErrno(EBUSY);
        // Checked again now that no writer can start: the file as the caller
        // examined it, in its logical size and time.
        targetFd = checkedFd(::openat(dirFd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat now {};
        Identity nowIdentity;
        // A second name given meanwhile would keep the old file, and what is
        // written through it, apart from the one the name now leads to.
        if (statEntry(targetFd.get(), "", AT_EMPTY_PATH, &now, &nowIdentity) != 0 || nowIdentity.dev != target->dev ||
            nowIdentity.ino != target->ino || nowIdentity.birth.tv_sec != target->birth.tv_sec ||
            nowIdentity.birth.tv_nsec != target->birth.tv_nsec || now.st_nlink != 1) {
            throwErrno(ESTALE);
        }
        // Unchanged through the volume since the caller's look at it before
        // it read the file, and, behind the volume's back, in its change
        // time (which no writer sets) and in its logical size and time.
        const struct stat seen = attributes(*target, &now);
        if (target->changed.load() != request.change || seen.st_ctim.tv_sec != request.ctime.sec ||
            seen.st_ctim.tv_nsec != request.ctime.nsec || seen.st_size != request.size ||
            seen.st_mtim.tv_sec != request.mtime.sec || seen.st_mtim.tv_nsec != request.mtime.nsec) {
            throwErrno(ESTALE);
        }
        // The work name still leads to the work file: nothing renamed over it
        // since it was found, and nothing can from the moment the
        // replacement began (holdNames).
        struct stat atWorkName {};
        if (::fstatat(dirFd.get(), workName.c_str(), &atWorkName, AT_SYMLINK_NOFOLLOW) != 0 ||
            atWorkName.st_dev != workStat.st_dev || atWorkName.st_ino != workStat.st_ino) {
            throwErrno(ESTALE);
        }
        killPoint("replace-proven");
        // The new form must be on the disk before any name leads to it (a
        // caller that flushed it already costs nothing more here).
        if (work.unsynced)
            syncFile(work, handle.fd.get());
        noted = noteReplacement(work, *target, targetFd.get(), *folder, name);
        // The work file's own note would take it for a dead run's once it
        // has left its name.
        store().clearPending(work.workNote.exchange(-1));
        killPoint("replace-noted");
        if (::renameat(dirFd.get(), workName.c_str(), dirFd.get(), name.c_str()) != 0) {
            const int error = errno;
            store().clearPending(noted);
            throwErrno(error);
        }
        target->replaced = true;
        trace("rename", work);
        Identity workIdentity;
        if (statEntry(handle.fd.get(), "", AT_EMPTY_PATH, &entryStat, &workIdentity) == 0)
            renamed(workIdentity, *folder, workName.c_str(), folder.get(), name.c_str());
        // From here on the file is served under a new Inode, which the kernel
        // knows under a node id the work name never led to: a name it still
        // caches, or a descriptor opened as the work file, reaches the old
        // one, which refuses every change (the kernel then looks the name up
        // again, and finds no work file). It takes the old one's place at
        // once, so that a writer that waited here for the replaced file, and
        // looks the name up again, finds it; its record is the old one's
        // without the marker, and waits under its lock until the record on
        // the disk is so too.
        const auto successor = std::allocate_shared<Inode>(PoolAllocator<Inode>());
        successor->dev = work.dev;
        successor->ino = work.ino;
        successor->type = work.type;
        successor->hasBirth = work.hasBirth;
        successor->birth = work.birth;
        std::unique_lock successorMeta(successor->metaMutex);
        {
            std::lock_guard table(m_tableMutex);
            auto& alive = m_alive[{work.dev, work.ino}];
            if (alive.lock().get() == &work)
                alive = successor;
            noteDetached(work.shared_from_this());
        }
        // The marker goes with the rename, not with the writer's close: a
        // volume killed in between leaves no marker on the file's real name.
        updateMeta(
            work, [](MetaRecord& record) { record.erase(protocol::kWorkFileMarkerName); }, Save::Now);
        {
            std::lock_guard workMeta(work.metaMutex);
            successor->id = work.id;
            successor->meta = work.meta;
            successor->metaLoaded = true;
        }
        rememberName(*successor, *folder, name.c_str());
    }
    replacing.end(true);
    renamed(targetIdentity, *folder, name.c_str(), nullptr, nullptr);
    killPoint("replace-renamed");
    if (const int error = FlushWorkers::sync({dirFd.get(), "directory"}); error != 0)
        throwErrno(error);
    trace("sync-directory", work);
    // The kernel's names in the directory now lead elsewhere.
    const fuse_ino_t parentIno = atRoot ? FUSE_ROOT_ID : reinterpret_cast<fuse_ino_t>(folder.get());
    if (m_session != nullptr) {
        (void)fuse_lowlevel_notify_inval_entry(m_session, parentIno, workName.c_str(), workName.size());
        (void)fuse_lowlevel_notify_inval_entry(m_session, parentIno, name.c_str(), name.size());
    }
    invalidateAttributes(work);
    // Once answered, the caller may close the work file and the kernel
    // forget it: kept alive here for the step after the answer.
    const std::shared_ptr<Inode> replacement = work.shared_from_this();
    // What a stat through the caller's descriptor would be told next; a
    // file with another name by now is left for the caller to look at.
    request.blocksAfter = -1;
    try {
        struct stat current {};
        if (::fstat(handle.fd.get(), &current) == 0 && S_ISREG(current.st_mode) && current.st_nlink == 1)
            request.blocksAfter = attributes(work, &current).st_blocks;
    } catch (const SysError&) {
    }
    fuse_reply_ioctl(req, 0, &request, sizeof request);
    dropReplacedRecord(*replacement, *target, targetFd.get(), noted);
}

// Written just before the rename: a volume killed after it leaves the
// replaced file's record, and the work file's marker, to the next start.
int Volume::noteReplacement(Inode& work, const Inode& target, int targetFd, Inode& folder, const std::string& name) {
    const std::string id = store().readId(targetFd);
    const std::string workId = withMeta(work, [](Inode& i) { return i.id; });
    const std::optional<std::string> where = pathOf(folder);
    if (id.empty() || workId.empty() || !where)
        return -1;
    const std::string path = where->empty() ? name : *where + "/" + name;
    return store().notePending(replacementNote(id, workId, target.ino, path));
}

// The replaced file's record goes with its last link, once the rename is on
// the disk: a power loss before it must find the old file whole, record
// included. Done after the answer, since nothing the caller does next needs
// it: the replaced file has no name left to be looked up by, its inode cannot
// be used again while `targetFd` holds it, and no other file ever carries its
// random id.
void Volume::dropReplacedRecord(const Inode& work, const Inode& target, int targetFd, int noted) noexcept {
    try {
        struct stat gone {};
        if (::fstat(targetFd, &gone) != 0)
            throwErrno();
        // A file with a name left keeps its record, and the note goes: the
        // next start would take the rename for the file's end.
        const std::string id = gone.st_nlink == 0 ? store().readId(targetFd) : std::string();
        const auto record = id.empty() ? std::nullopt : store().load(id);
        if (record && recordOf(*record, target.ino)) {
            store().remove(id);
            trace("drop-replaced-record", work);
        }
    } catch (const std::exception& error) {
        // Left to the next start, which finds the note.
        logError("cannot drop the record of a replaced file: {}", error.what());
        return;
    } catch (const SysError& error) {
        logError("cannot drop the record of a replaced file: {}", std::strerror(error.err));
        return;
    }
    store().clearPending(noted);
}

}  // namespace tolvane::volume
