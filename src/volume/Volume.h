#pragma once
// The Brisma decmpfs volume: a FUSE file system (libfuse3, low-level API)
// that serves a backing directory with macOS semantics: BSD flags, creation
// times, attributes with macOS names of any size, resource forks, clone
// reference counts and transparent decmpfs decompression. The platform layer
// (src/platform) reaches the parts Linux has no calls for through the channel
// of platform/VolumeProtocol.h.
//
// An inode is the backing file's identity (st_dev, st_ino and its birth time)
// and the names it was last reached by (folder inode and name); only folders
// hold a descriptor, in a bounded cache, so the kernel may remember any number
// of inodes under any descriptor limit. An operation reaches the backing file
// through a remembered name and proves it is still the same file
// (VolumeBacking.cpp); a file open through the volume is reached through its
// own handle. Every request is answered exactly once; exceptions stop at the
// callback edge (Volume.cpp).

#include "platform/VolumeProtocol.h"
#include "volume/BlockPool.h"
#include "volume/CompressedContent.h"
#include "volume/SysError.h"
#include "volume/MetaRecord.h"
#include "volume/MetaStore.h"

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <unordered_map>
#include <vector>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>

namespace tolvane::volume {

struct FileHandle;
struct DirHandle;

// Who a backing file is: its number, and the birth time that tells it from a
// later file given the same number once it is gone.
struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t type = 0;  // S_IFMT bits
    bool hasBirth = false;
    timespec birth{};
    // A digest of what every change of the file moves (its change time,
    // with its size and modification time), as statEntry found it; 0: not
    // known.
    std::uint64_t state = 0;
};

// A descriptor of an inode's backing file for the length of one operation:
// a folder's cached descriptor (kept open while in use), or one of its own.
class BackingFd {
public:
    BackingFd() = default;
    explicit BackingFd(std::shared_ptr<const UniqueFd> shared) : m_shared(std::move(shared)) {}
    // `open`: a descriptor open for reading or writing (not O_PATH).
    explicit BackingFd(UniqueFd own, bool open = false) : m_own(std::move(own)), m_open(open) {}
    [[nodiscard]] int get() const { return m_shared ? m_shared->get() : m_own.get(); }
    [[nodiscard]] bool isOpen() const { return m_open; }

private:
    std::shared_ptr<const UniqueFd> m_shared;
    UniqueFd m_own;
    bool m_open = false;
};

// Where a file was found: `name` in the folder open at `dirFd`.
struct EntryAt {
    int dirFd;
    const char* name;
};

// statx(2) of `name` in `dirFd` (never following a link; `flags` may add
// AT_EMPTY_PATH) as a stat, with the file's identity; -1 and errno on failure.
int statEntry(int dirFd, const char* name, int flags, struct stat* st, Identity* id);
// A digest of what every change of a file moves (its change time, which
// only the kernel sets, and its size and modification time besides); never
// 0 nor Inode::kUnknownState. Its bit kSettledState tells that the change
// time was older than the tick of the clock that stamps it when the status
// was taken, so that no later change can leave it as it was; sameState
// compares two states without it.
inline constexpr std::uint64_t kSettledState = 2;
std::uint64_t stateOf(const struct stat& st) noexcept;
[[nodiscard]] inline bool sameState(std::uint64_t a, std::uint64_t b) noexcept {
    return (a | kSettledState) == (b | kSettledState);
}

// The next value of the volume's count of changes: every change made
// through the volume to a file gives the file the next one
// (Inode::noteChanged), and so does every Inode made (but one that takes
// back the count of a file the kernel forgot unchanged: Volume::keepCount),
// so that a value the volume handed out for a file is never seen on it again
// once it changed.
std::uint64_t nextChange() noexcept;

struct Inode : std::enable_shared_from_this<Inode> {
    enum class Kind { Backing, ForkEntry };

    Kind kind = Kind::Backing;
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t type = 0;        // S_IFMT bits
    bool hasBirth = false;  // birth: see Identity
    timespec birth{};
    // Whether `file` is this inode's backing file (a file system that keeps
    // no birth times is trusted by number and type).
    [[nodiscard]] bool is(const Identity& file) const {
        return dev == file.dev && ino == file.ino && type == file.type &&
               (!hasBirth || !file.hasBirth ||
                (birth.tv_sec == file.birth.tv_sec && birth.tv_nsec == file.birth.tv_nsec));
    }
    std::uint64_t nlookup = 0;  // guarded by Volume::m_tableMutex
    // Owns the Inode while the kernel knows it (nlookup > 0; guarded by
    // Volume::m_tableMutex): the node id the kernel holds is its address.
    std::shared_ptr<Inode> self;

    // refMutex guards names, nextFolder, folderFd and handles below; it is
    // taken alone, for moments.
    std::mutex refMutex;

    // The names the inode was reached by (a hard-linked file has several),
    // the most recent last; renames and removals through the volume keep
    // them current, a name that no longer leads to the file is dropped when
    // tried.
    struct Name {
        std::shared_ptr<Inode> folder;
        std::string name;
    };
    // Most files have one: it comes from a pool (BlockPool.h).
    using Names = std::vector<Name, PoolAllocator<Name>>;
    Names names;

    // A folder: the folder listed after it in its parent's last listing
    // with attributes, which a walk opens next (VolumeListing.cpp).
    std::weak_ptr<Inode> nextFolder;

    // A folder's descriptor (O_PATH), opened when needed and closed by the
    // cache when cold (Volume::keepFolderFd); `used` marks it recently used.
    std::shared_ptr<const UniqueFd> folderFd;
    std::atomic<bool> used{false};

    // The handles open on the file: reached through them first, so that a
    // file stays reachable while open, also when no name leads to it.
    std::vector<const FileHandle*> handles;

    // Handles open for writing (a shared writable mapping keeps its handle
    // open). A work file replaces the file only when there are none, and a
    // write open of a file that was replaced meanwhile is sent back to the
    // kernel's lookup, so no writer ever writes into a file nobody can reach.
    // openMutex is taken alone or before metaMutex.
    std::mutex openMutex;
    std::condition_variable openChanged;
    // Changed under openMutex; read without it where a record update asks
    // whether a writer holds the file (Volume::saveMetaLocked).
    std::atomic<int> writers{0};
    // The file's last change through the volume (nextChange), set once the
    // change is made and before it is answered, under openMutex: a writer's
    // changes as a descriptor of its handle is closed (the kernel's flush,
    // which close() waits for: a program that closes and looks sees the
    // count it will keep), what it changed after that (through a descriptor
    // or a mapping that outlived the close) as the handle goes, and any other
    // change as it is made (Volume::holdForChange). A writer's changes all
    // happen while its handle is open, and a replacement waits for none to
    // be; it goes ahead only while the count is what the caller was told
    // before it read the file: unlike a size or a time, no writer can put
    // it back.
    std::atomic<std::uint64_t> changed{nextChange()};
    void noteChanged() noexcept {
        changed.store(nextChange());
        seenState.store(0);
    }
    // The backing file's state (stateOf) as the volume last found it, 0
    // once the volume changed it since; and that state as it was when a
    // caller was last told `changed` (0: never; kUnknownState: not known).
    // Once the kernel forgets the file, its next Inode takes the same count
    // if the file is still in the state shown (Volume::keepCount).
    static constexpr std::uint64_t kUnknownState = 4;  // never a state
    std::atomic<std::uint64_t> seenState{0};
    std::atomic<std::uint64_t> shownState{0};
    // The handles open for writing whose changes are not counted yet
    // (FileHandle::uncounted): while there are any, the file is being
    // written, and its status says it is in use. Dropped only after the
    // count moved, so that a file shown as not in use has every change of
    // its writers so far counted.
    std::atomic<int> writing{0};
    // A work file has taken the file's name (guarded by openMutex): what is
    // still done to it through an old handle or name would reach a file
    // nobody can reach any more. Set on the work file's own Inode too once
    // it has replaced its file: the file goes on under a new Inode, and
    // nothing obtained as the work file changes it.
    bool replaced = false;
    // A work file's run (guarded by openMutex): the caller that made it
    // (FUSE's thread id; 0: no run known, and no replacement takes the
    // file). What any other process does to it (a change, a write open, a
    // second name, a move) marks it `workTouched`, since a replacement would
    // carry that into the file it replaces, unproven. While `workReplacing`, the
    // replacement checks the mark and renames: every change, write open,
    // second name or rename of it is refused (Volume::checkWorkChange).
    pid_t workRun = 0;
    // Set under openMutex; read without it by the status answer, which must
    // not wait for a replacement holding it.
    std::atomic<bool> workTouched{false};
    bool workReplacing = false;
    // The pending note (MetaStore::notePending) of a work file the volume
    // made, kept while the file is at the name it was made for: a volume
    // killed meanwhile leaves the next start to remove it (VolumeLeftovers.h).
    std::atomic<int> workNote{-1};
    // Changed (content, record or fork) since the last Volume::syncFile.
    std::atomic<bool> unsynced{true};

    // The macOS metadata. metaMutex guards the fields below and is held
    // across the sidecar I/O of one update (and the attribute invalidation
    // that may follow it, which never waits for a request), so that two
    // updates of one file never interleave. Lock order: metaMutex before Volume::m_tableMutex and
    // Volume::m_tokenMutex; never held across a fuse_reply_*.
    std::mutex metaMutex;
    bool metaLoaded = false;
    // The backing file depends on a record it cannot reach (the record is
    // missing, damaged or another file's): every open fails with EIO.
    bool metaBroken = false;
    std::string id;
    MetaRecord meta;
    // The record's file, held open while the file is in use (from the first
    // record access with a handle open until the last handle goes, or from
    // its making by the volume), so that its updates and flushes need no
    // lookup of its name (MetaStore::RecordFile). Bounded by the store.
    MetaStore::RecordFile recordFd;
    // `meta` is newer than the record on the disk (Volume::saveMetaLocked),
    // and the backing file's mark of a compressed file waits for it.
    bool recordPending = false;
    bool markPending = false;
    // The record or the fork changed since the last Volume::syncFile (a file
    // the volume has just come to know may have changed before).
    bool storeUnsynced = true;
    // The blocks that the file's record and resource fork take in the
    // private folder, as last found (kUnknownStoreBlocks: not yet), so that
    // a stat of the file needs no lookup of either by name. Forgotten
    // under metaMutex whenever the record is loaded or saved or the fork
    // changes (forkChanged).
    static constexpr blkcnt_t kUnknownStoreBlocks = -1;
    blkcnt_t storeBlocks = kUnknownStoreBlocks;
    // The fork's own length as a status answer last read it from the fork's
    // seal (kept with the fork file it came from: MetaStore::ForkLength).
    MetaStore::ForkLength forkLength;
    void forkChanged() {
        storeBlocks = kUnknownStoreBlocks;
        forkLength = {};
        form.store(nullptr);
    }
    // What every handle open on the file reads, so that each descriptor sees
    // the file as it is now, whatever form it had when opened: the compressed
    // form of its record, or (no `compressed`) its data fork. Set under
    // metaMutex from what the record says then (Volume::storedForm) and read
    // without it; empty until a handle needs it after any change of the
    // record or the fork (forkChanged), and once the last handle goes, since
    // it holds the fork open.
    struct StoredForm {
        std::shared_ptr<const CompressedContent> compressed;
    };
    std::atomic<std::shared_ptr<const StoredForm>> form;
    // The backing file as the volume last left it (guarded by metaMutex): the
    // kernel may keep the file's cached pages at an open only if it is still
    // so, i.e. nobody changed it behind the volume's back.
    bool hasCacheStamp = false;
    timespec stampMtime{};
    off_t stampSize = 0;

    // ForkEntry: the resource fork of `target`, reachable once through a token;
    // `draft` (guarded by metaMutex, taken after the target's) is the fork
    // being written, if any.
    std::shared_ptr<const UniqueFd> draft;
    std::string token;
    std::shared_ptr<Inode> target;
    bool forWrite = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

struct FileHandle {
    UniqueFd fd;  // backing data, or the resource fork for a ForkEntry
    // A resource fork open for reading: read through its checks.
    std::shared_ptr<const ForkFile> fork;
    bool isWritable = false;
    // Opened for reading: the status its file's attribute gives to readers
    // may be asked through it (protocol::kStatusIoctl).
    bool isReadable = false;
    // Written through (data or space): only then can closing it report an
    // error of a delayed write, or leave the backing file changed.
    std::atomic<bool> wrote{false};
    bool isDirect = false;  // FOPEN_DIRECT_IO: bypasses the kernel's page cache
    // A work file's data is flushed before it replaces its file: its writes
    // start going to the disk as they arrive, so that flush waits for little.
    bool startsWriteback = false;
    // Set when the handle is counted in its Inode's writers: the count drops
    // with the handle. The kernel keeps the inode while the handle is open.
    Inode* writerOf = nullptr;
    // The handle may have changed its file since its changes were last
    // counted (Inode::changed, Inode::writing).
    std::atomic<bool> uncounted{false};
    // As a writer opens the file, and before and after each change through
    // it: after, so that a write that lands once a close counted the
    // handle's changes is counted too; before, so that the file shows as
    // being written while it is.
    void changing() noexcept {
        if (writerOf != nullptr && !uncounted.exchange(true))
            ++writerOf->writing;
    }
    // Counts what the handle changed (writerOf->openMutex held).
    void countChanges() noexcept {
        if (writerOf != nullptr && uncounted.exchange(false)) {
            writerOf->noteChanged();
            --writerOf->writing;
        }
    }
    // Set when the handle is listed in its Inode's handles.
    Inode* openOn = nullptr;

    FileHandle() = default;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (openOn != nullptr) {
            std::lock_guard lock(openOn->refMutex);
            std::erase(openOn->handles, this);
        }
        if (writerOf == nullptr)
            return;
        {
            std::lock_guard lock(writerOf->openMutex);
            countChanges();
            --writerOf->writers;
        }
        writerOf->openChanged.notify_all();
    }
    // A resource fork opened for writing: its file, and the draft (`fd`, an
    // unnamed file, or named `forkDraft` in the private tmp/ folder) that
    // replaces the fork when the handle is first flushed, so that a volume
    // killed halfway leaves the old fork intact.
    std::shared_ptr<Inode> forkOwner;
    bool forkDraftPending = false;  // guarded by forkOwner->metaMutex
    std::string forkDraft;          // guarded by forkOwner->metaMutex
    std::shared_ptr<Inode> forkEntry;
};

class Volume {
public:
    // Serves `backingRoot`. Throws SysError (EBUSY: another volume serves it).
    explicit Volume(const std::string& backingRoot);
    ~Volume();
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    [[nodiscard]] static const fuse_lowlevel_ops& operations();
    void setSession(fuse_session* session) { m_session = session; }

    // The request handlers; each answers its request exactly once, or throws
    // SysError before answering.
    void init(fuse_conn_info* conn);
    void lookup(fuse_req_t req, fuse_ino_t parent, const char* name);
    void forget(fuse_ino_t ino, std::uint64_t count);
    void getattr(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
    void setattr(fuse_req_t req, fuse_ino_t ino, struct stat* attr, int toSet, fuse_file_info* fi);
    void readlink(fuse_req_t req, fuse_ino_t ino);
    void mknod(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t rdev);
    void mkdir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode);
    void symlink(fuse_req_t req, const char* link, fuse_ino_t parent, const char* name);
    void link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t parent, const char* name);
    void unlink(fuse_req_t req, fuse_ino_t parent, const char* name);
    void rmdir(fuse_req_t req, fuse_ino_t parent, const char* name);
    void rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newParent, const char* newName,
                unsigned int flags);
    void statfs(fuse_req_t req, fuse_ino_t ino);
    void opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
    // With `plus`, each entry comes with its attributes and counts as one
    // lookup (a walk that stats every entry then needs no request per entry).
    void readdir(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset, fuse_file_info* fi, bool plus);
    void releasedir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
    void fsyncdir(fuse_req_t req, fuse_ino_t ino, int datasync, fuse_file_info* fi);

    void open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
    void create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi);
    void read(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset, fuse_file_info* fi);
    void writeBuf(fuse_req_t req, fuse_ino_t ino, fuse_bufvec* in, off_t offset, fuse_file_info* fi);
    void flush(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
    void release(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi);
    void fsync(fuse_req_t req, fuse_ino_t ino, int datasync, fuse_file_info* fi);
    void fallocate(fuse_req_t req, fuse_ino_t ino, int mode, off_t offset, off_t length, fuse_file_info* fi);
    void lseek(fuse_req_t req, fuse_ino_t ino, off_t offset, int whence, fuse_file_info* fi);

    void setxattr(fuse_req_t req, fuse_ino_t ino, const char* name, const char* value, std::size_t size, int flags);
    void getxattr(fuse_req_t req, fuse_ino_t ino, const char* name, std::size_t size);
    void listxattr(fuse_req_t req, fuse_ino_t ino, std::size_t size);
    void removexattr(fuse_req_t req, fuse_ino_t ino, const char* name);
    void ioctl(fuse_req_t req, fuse_ino_t ino, unsigned int cmd, unsigned int flags, const void* in, std::size_t inSize,
               fuse_file_info* fi);
    // Count a request that may change something a listing shows
    // (VolumeListingAhead.cpp): begun before it is handled, noted once it is
    // answered. Its caller may act on the answer before the request is
    // noted, so a request in flight counts as a change too.
    void beginChange() { m_changesInFlight.fetch_add(1, std::memory_order_acq_rel); }
    void noteChange() {
        m_changes.fetch_add(1, std::memory_order_acq_rel);
        m_changesInFlight.fetch_sub(1, std::memory_order_acq_rel);
    }

private:
    // How long the kernel may trust a name or the attributes it was given
    // without asking again. With no caching every path walk costs a LOOKUP
    // per component plus a GETATTR of each directory for the permission
    // check, which is most of the requests of a metadata-heavy operation.
    // Everything the volume changes on its own is invalidated explicitly
    // (invalidateAttributes and invalidate); a backing file changed behind
    // the volume's back is seen at its next open (open), by a stat within
    // this long.
    static constexpr double kCacheSeconds = 1.0;
    // How long the kernel may trust the name of anything but a folder. Every
    // change of a name made through the volume reaches the kernel (its own
    // bookkeeping of the request, or an explicit invalidation), and every
    // request on a file proves its name still leads to it: a name changed
    // behind the volume's back answers ESTALE, and the kernel then looks the
    // path up again at once. A folder's name is not proved by the requests
    // below it (they go through its held descriptor, which follows it
    // anywhere), so folders keep the short time.
    static constexpr double kFileNameSeconds = 3600.0;
    // The block size a folder shows (see attributes()).
    static constexpr blksize_t kFolderBlockSize = 256 * 1024;
    [[nodiscard]] static double entryTimeout(mode_t type) {
        return (type & S_IFMT) == S_IFDIR ? kCacheSeconds : kFileNameSeconds;
    }

    struct Token {
        enum class Kind { ForkRead, ForkWrite, CloneSource };
        Kind kind;
        std::shared_ptr<Inode> target;
        uid_t uid;
        gid_t gid;
        std::time_t expiry;
    };

    Inode& inodeOf(fuse_ino_t ino);
    std::shared_ptr<Inode> sharedInode(fuse_ino_t ino);
    [[nodiscard]] bool isRoot(const Inode& inode) const { return &inode == m_root.get(); }

    // Finds `name` in `parent`, registers it and counts one lookup. `made`:
    // the caller has just created the file exclusively, so it has no record.
    // `dirFd`: a descriptor of `parent` the caller holds, if any; `current`:
    // the entry's status and identity taken just now, if known.
    fuse_entry_param entryFor(Inode& parent, const char* name, bool made = false, int dirFd = -1,
                              const std::pair<struct stat, Identity>* current = nullptr);
    // The Inode of a backing file found as `name` in `parent` (made if the
    // volume knows no live Inode of that file), with the name remembered;
    // counts one lookup when `lookups`.
    std::shared_ptr<Inode> registerEntry(Inode& parent, const char* name, const Identity& id, bool made, bool lookups);
    // registerEntry (no lookups counted) of many entries of one folder, with
    // one hold of m_tableMutex; `inodes` receives their Inodes in order.
    struct ListedEntry {
        const char* name;
        const Identity* id;
    };
    void registerListed(Inode& parent, std::span<const ListedEntry> entries,
                        std::vector<std::shared_ptr<Inode>>& inodes);
    // The table's part of registerEntry (m_tableMutex held), and its names' part.
    std::shared_ptr<Inode> aliveEntryLocked(const Identity& id, bool made, bool lookups);
    void rememberName(Inode& inode, Inode& parent, const char* name);

    // Reaching backing files (VolumeBacking.cpp). Each throws SysError,
    // ESTALE when no remembered name leads to the file any more (the
    // kernel then looks the name up again).
    // A folder's descriptor (O_PATH): cached, or opened from its own folder.
    [[nodiscard]] BackingFd folderFd(Inode& folder);
    // A descriptor of the backing file (O_PATH for files not open).
    [[nodiscard]] BackingFd backing(Inode& inode);
    // The backing file's status, taken through a remembered name.
    [[nodiscard]] struct stat backingStat(Inode& inode);
    // Forgets `name` in `folder` as a name of the file `id` (removed or
    // renamed through the volume); with `to`, the file has it as its name.
    void renamed(const Identity& id, Inode& folder, const char* name, Inode* toFolder, const char* to);
    // The live Inode of a backing file, if the volume has one.
    [[nodiscard]] std::shared_ptr<Inode> liveInode(const Identity& id);
    void keepFolderFd(Inode& folder);
    // Counts one lookup of an Inode registered without one.
    void countLookup(const std::shared_ptr<Inode>& inode);
    void countLookups(std::span<const std::shared_ptr<Inode>> inodes);
    // Lets go of Inodes registered without a lookup that were never given to
    // the kernel.
    void releaseUnlooked(std::vector<std::shared_ptr<Inode>>& inodes);

    // Listings read ahead (VolumeListing.cpp). Each takes the handle's mutex.
    // Reads up to `count` more entries into the handle's prepared ones (with
    // attributes when `plus`); returns whether any were added.
    bool prepareEntries(DirHandle& handle, bool plus, std::size_t count);
    // Forgets the prepared entries; the stream returns to the handle's position.
    void dropPrepared(DirHandle& handle);
    void schedulePreparation(const std::shared_ptr<DirHandle>& handle, bool ahead = false);
    void prepareInBackground(std::stop_token stop, bool ahead);
    // Starts preparing the listing of `folder` (its first few chunks) before
    // anyone opens it.
    void prepareAhead(const std::shared_ptr<Inode>& folder);
    void prepareAheadListing(DirHandle& handle, const std::stop_token& stop);
    void prepareAheadStep(DirHandle& handle);
    // The folder a walk opens after reading `handle` whole (handle's mutex
    // held), once.
    std::shared_ptr<Inode> walkNext(DirHandle& handle);
    // The listing of `folder` prepared ahead, if it is still exact.
    std::shared_ptr<DirHandle> takeAhead(Inode& folder);

    fuse_entry_param tokenEntry(const char* name);
    void forgetOne(Inode& inode, std::uint64_t count);
    // `current`, if given, is the backing file's status taken just now
    // (saves asking again).
    // `at`, if given, is where the file was found just now (saves opening it
    // when its record must be read).
    [[nodiscard]] struct stat attributes(Inode& inode, const struct stat* current = nullptr,
                                         const EntryAt* at = nullptr);
    // Answers with the entry just made as `name` in `parent` (open at
    // `dirFd`); removes it (unlinkat `removeFlags`) if it cannot be given to
    // the caller.
    void replyEntryAfterCreate(fuse_req_t req, Inode& parent, int dirFd, const char* name, int removeFlags);
    void giveToCaller(fuse_req_t req, int dirFd, const char* name);
    void checkCreatableName(const Inode& parent, const char* name) const;
    // A name a request changes: the file found there and, for a regular
    // file, its Inode, whose openMutex holds the name still against a
    // replacement (holdNames).
    struct HeldName {
        Inode* parent;
        int dirFd;
        const char* name;
        bool exists = false;
        struct stat st {};
        Identity id;
        std::shared_ptr<Inode> inode;
    };
    // Looks at each name and takes the openMutex of every regular file found
    // (in one order for all callers); looks again under the locks until the
    // names lead where they did. A replacement renames its work file over a
    // name under that lock, so what the caller then does to the names
    // reaches the files found, never one replaced meanwhile; a name that
    // leads to a work file being put in place is ESTALE.
    std::vector<std::unique_lock<std::mutex>> holdNames(std::span<HeldName> names);
    // unlink and rmdir: removes `name` (unlinkat `flags`) with its metadata.
    // Returns a descriptor of a removed file that had no other name: the
    // file's last reference, for the caller to drop after answering.
    UniqueFd removeEntry(Inode& parent, const char* name, int flags);
    // The id of the backing file of `inode` if the volume knows it already
    // (its metadata loaded).
    [[nodiscard]] std::optional<std::string> knownId(const std::shared_ptr<Inode>& inode);

    // Where a file is, relative to the backing root, by the names the volume
    // last reached it and its folders by ("" for the root); nothing when one
    // of them has no name left.
    [[nodiscard]] std::optional<std::string> pathOf(Inode& inode);
    // What is at `path` (relative to the backing root, passing no symbolic
    // link): the file `inode` itself, another file carrying the id `id`, or
    // neither.
    enum class AtPath { Itself, AnotherWithId, Neither };
    [[nodiscard]] AtPath atPath(const std::string& path, const Inode& inode, const std::string& id);
    // Brings the path in `record` (the record of `inode`, id `id`) up to the
    // file's current one, unless the recorded one still leads to it (another
    // hard link); returns whether it changed. metaMutex held.
    bool refreshPath(Inode& inode, const std::string& id, MetaRecord& record);
    // After a rename through the volume: the file's record names it where it
    // is now and, with `leftWork`, carries no work-file marker any more
    // (takes metaMutex; never throws).
    void notePathChange(const std::shared_ptr<Inode>& inode, bool leftWork = false) noexcept;

    // Restored copies (VolumeRestore.cpp). A record written in the directory
    // this one is a copy of, whose place no file carrying its id is at, may
    // be carried by several files (copies made behind the volume's back, a
    // folder above renamed since): `inode` (metaMutex held) keeps `id` and
    // `record` when no other file carries them; otherwise it takes a copy
    // of both under a new id, put in `id` and `record` (saved, the backing
    // file open at `fd` or found anew given it), so that whichever is read
    // or removed first, every one of them keeps the content. False when the
    // copy could not be made: the file reads as an I/O error, the record
    // stays for the others.
    bool claimRestored(Inode& inode, std::string& id, MetaRecord& record, MetaStore::RecordFile* slot, int fd);
    // The file `file` carrying `id` has lost its last link.
    void forgetCarrier(const std::string& id, const Identity& file);
    // The same, and its record `id` (with its fork) goes if it is the file's
    // own (recordOf); nothing for no `id`.
    void dropRecordOf(const std::string& id, const Identity& file);
    // Whether the record may go with the last link of inode `ino`: written
    // here, for it (a record from a restored copy names an inode of the
    // directory it came from, and other files may still carry it).
    [[nodiscard]] bool recordOf(const MetaRecord& record, ino_t ino) const {
        return record.ino == ino && (record.origin == 0 || record.origin == m_store->origin());
    }

    // How soon a record update reaches the disk (saveMetaLocked).
    enum class Save { Now, Deferrable };
    // Metadata, under inode.metaMutex; `current` as for attributes().
    // `fd`: the backing file open (not O_PATH), if the caller has it.
    void loadMeta(Inode& inode, const struct stat* current = nullptr, const EntryAt* at = nullptr, int fd = -1);
    template <typename Fn>
    auto withMeta(Inode& inode, Fn&& fn);
    template <typename Fn>
    void updateMeta(Inode& inode, Fn&& fn, Save when = Save::Deferrable);
    // Stores `record` as the metadata of `inode` (metaMutex held); a file gets
    // its id on its first update. `Deferrable`: while a handle is open for
    // writing, the record may stay in memory until the next write-out
    // (writePendingLocked); callers that go on to remove what the old record
    // points to save `Now`.
    void saveMetaLocked(Inode& inode, MetaRecord record, Save when = Save::Now);
    // Puts a record kept in memory on the disk, then the backing file's mark
    // (metaMutex held); throws SysError and stays pending on failure. `fd`:
    // the backing file open for reading or writing, if the caller has it.
    void writePendingLocked(Inode& inode, int fd = -1);
    // Where the store may keep the record's file of `inode` (metaMutex held):
    // the Inode's own place while the file is in use, else nowhere.
    [[nodiscard]] MetaStore::RecordFile* recordSlot(Inode& inode);
    // Lets go of the record's file and of the stored form once no handle is
    // open (takes metaMutex).
    void releaseRecordFile(Inode& inode);
    // A record the volume has just written for a file no Inode knows yet (a
    // new work file): the first load of that file takes it instead of
    // reading it back.
    void noteMadeRecord(const Identity& file, std::string id, MetaRecord record, MetaStore::RecordFile recordFile,
                        std::shared_ptr<Inode> inode);
    // Moves a noted record of `inode`'s file into it (metaMutex held).
    [[nodiscard]] bool takeMadeRecord(Inode& inode);
    // The same, taking metaMutex.
    void writePending(Inode& inode);

    // Stores a UF_COMPRESSED file uncompressed (data fork written, compression
    // attributes and flag dropped) before anything writes to it.
    void ensureDecompressed(Inode& inode, bool discardContent);
    void leaveCloneGroup(Inode& inode);
    // Records the backing file's state; returns whether it matched the last
    // record (the kernel's cached pages are then still valid).
    // `current`, if given, is the file's status taken just now.
    bool stampBacking(Inode& inode, int fd, const struct stat* current = nullptr);
    // The backing file of a regular file `inode` opened for reading
    // (`flags`) by its latest name, with its status in `st`; nothing when
    // the file is open already or the name leads elsewhere now.
    [[nodiscard]] UniqueFd openReader(Inode& inode, int flags, struct stat* st);
    [[nodiscard]] std::uint32_t cloneCount(Inode& inode);
    // What the handles of a regular file read now (Inode::form), found from
    // its record if not yet known. A form that cannot be read is not kept.
    [[nodiscard]] std::shared_ptr<const Inode::StoredForm> storedForm(Inode& inode);
    // open() of a file (not a fork entry); false when the caller is gone.
    bool openFile(fuse_req_t req, Inode& inode, fuse_file_info* fi);
    void openForkEntry(fuse_req_t req, Inode& entry, fuse_file_info* fi);
    // As the last handle of a work file with no name left goes: drops the
    // record (and fork) its run kept for it; false while a handle is open.
    bool dropNamelessRecord(Inode& inode) noexcept;
    // Puts a fork draft in place; returns whether the owner's content changed.
    bool commitForkDraft(FileHandle& handle);

    // The channel.
    void getChannel(fuse_req_t req, Inode& inode, const std::string& name, std::size_t size);
    [[nodiscard]] platform::protocol::StatusReply statusOf(Inode& inode);
    void setChannel(fuse_req_t req, Inode& inode, const std::string& name, std::string_view value);
    // Applies a flags or creation-time request; returns whether the file's
    // content changed (UF_COMPRESSED toggled).
    bool setFlagsOrBirthtime(fuse_req_t req, Inode& inode, bool isFlags, std::string_view value);
    void registerToken(const std::string& token, Token::Kind kind, const std::shared_ptr<Inode>& target,
                       fuse_req_t req);
    std::optional<Token> findToken(const std::string& token, bool consume);
    void makeClone(fuse_req_t req, Inode& dir, std::string_view request);
    // The work-file operations of the channel (VolumeReplace.cpp).
    void createWorkFile(fuse_req_t req, Inode& dir, std::string_view name);
    void replaceFile(fuse_req_t req, Inode& work, FileHandle& handle, std::string_view request);
    // A work file's times, permission bits, flags, creation time and
    // compression attribute in one request on its writer's handle, applied
    // whole or not at all (VolumeWorkMeta.cpp).
    void setWorkMetadata(fuse_req_t req, Inode& inode, const FileHandle& handle, std::string_view request);
    // Notes the replacement of `target` (open at `targetFd`), named `name`
    // in `folder`, by `work` (VolumeLeftovers.h); returns the note's slot, -1
    // when none was written.
    int noteReplacement(Inode& work, const Inode& target, int targetFd, Inode& folder, const std::string& name);
    // Removes the record of `target` (open at `targetFd`) if the file has no
    // link left, and then clears the replacement's note `noted`; after the
    // replacement's answer, so it never fails it.
    void dropReplacedRecord(const Inode& work, const Inode& target, int targetFd, int noted) noexcept;
    // Counts a handle open for writing by the caller of `req`; ESTALE when
    // the file has lost its last name (the kernel then looks the name up
    // again).
    void beginWrite(fuse_req_t req, Inode& inode, int fd);
    // Holds a regular file against a replacement while the caller of `req`
    // makes a change to it outside a writer's handle (its times, size, mode
    // or attributes); the caller notes the change (Inode::noteChanged)
    // before letting go. ESTALE once a work file has replaced it: a name the
    // kernel then looks up again leads to the file that replaced it, and a
    // descriptor that still leads to the old one gets the error, not a
    // change nobody sees.
    [[nodiscard]] static std::unique_lock<std::mutex> holdForChange(fuse_req_t req, Inode& inode);
    // With inode.openMutex held, before the caller of `req` changes the
    // file: ESTALE while a replacement takes a work file and once it has
    // replaced its file; else marks a work file that another process than
    // its run's changes (Inode::workRun). No `req`: a change judged before
    // (a fork written through a handle).
    static void checkWorkChange(fuse_req_t req, Inode& inode);
    // With inode.openMutex held, once the caller of `req` has moved the
    // regular file `inode` away from the name `from`: a work file moved by
    // another process than its run is marked changed (Inode::workTouched).
    // Returns whether the file is to lose its work-file marker: moved so, or
    // moved from a work name with no run known (one whose Inode the kernel
    // forgot since).
    static bool takeWorkAway(fuse_req_t req, Inode& inode, std::string_view from);
    // Lists `handle` among the handles open on `inode`.
    static void attachHandle(Inode& inode, FileHandle& handle);
    // Sets or clears the backing file's mark of a compressed file (the
    // sticky bit, meaningless on Linux files and kept by every copying tool):
    // a copy that lost its attributes still shows that its content is missing.
    // `fd`: the backing file open for reading or writing, if known.
    void markCompressed(Inode& inode, bool compressed, int fd = -1);
    // Puts the content of `inode` (open at `fd`) and its record and fork on
    // the disk.
    void syncFile(Inode& inode, int fd);
    // With BRISMA_VOLUME_TRACE set, one line per durability step on standard
    // error (the order of those steps is what a power loss depends on).
    void trace(const char* step, const Inode& inode) const;
    // For tests: the volume kills itself at the step named by
    // BRISMA_VOLUME_KILL_AT (a traced step, or one of the steps between them
    // named only here), as a crash there would.
    void killPoint(const char* step) const;
    // Drops what the kernel caches of the file: content and attributes, or
    // the attributes only (the stored form changed, the content did not).
    void invalidate(Inode& inode);
    void invalidateAttributes(Inode& inode);
    [[nodiscard]] static double attrTimeout(const Inode& inode);

    MetaStore& store() { return *m_store; }

    UniqueFd m_rootFd;       // O_RDONLY descriptor of the backing root
    std::string m_rootPath;  // the backing root, resolved
    std::unique_ptr<MetaStore> m_store;
    std::shared_ptr<Inode> m_root;
    fuse_session* m_session = nullptr;
    bool m_isRoot = false;  // the volume runs as root and gives new files to their callers
    bool m_trace = false;
    const char* m_killAt = nullptr;  // BRISMA_VOLUME_KILL_AT (killPoint)

    struct KeyHash {
        std::size_t operator()(const std::pair<dev_t, ino_t>& key) const noexcept {
            return std::hash<std::uint64_t>()(key.second * 0x9e3779b97f4a7c15ULL ^ key.first);
        }
    };
    std::mutex m_tableMutex;  // guards m_alive, every Inode::nlookup and Inode::self; innermost lock
    // The live Inode of each backing file, also one that the kernel forgot
    // while a handle, a token or a child held it: a new lookup of the same
    // file revives it, so that one backing file never has two Inodes (and two
    // views of its metadata). A file that merely reuses the number of a gone
    // one gets a new Inode (Identity).
    using AliveKey = std::pair<dev_t, ino_t>;
    std::unordered_map<AliveKey, std::weak_ptr<Inode>, KeyHash, std::equal_to<>,
                       PoolAllocator<std::pair<const AliveKey, std::weak_ptr<Inode>>>>
        m_alive;
    std::size_t m_madeSinceSweep = 0;  // guarded by m_tableMutex
    // The change counts of files the kernel forgot after a caller was told
    // them, with the state (Identity::state, mixed with the birth time) each
    // file had then: a file found again in that state was changed by nobody
    // and takes its count back (aliveEntryLocked), so that a run never gives
    // way to a file only the kernel's memory pressure touched. Guarded by
    // m_tableMutex; bounded, and each entry is taken by the next Inode of its
    // file, whether it matches or not.
    struct KeptCount {
        std::uint64_t change;
        std::uint64_t state;
    };
    std::unordered_map<AliveKey, KeptCount, KeyHash, std::equal_to<>,
                       PoolAllocator<std::pair<const AliveKey, KeptCount>>>
        m_keptCounts;
    static constexpr std::size_t kKeptCounts = 1u << 18;
    // forgetOne's end for a file whose count was shown: takes the file's
    // state and keeps its count as its Inode goes (no lock held).
    void keepCount(std::shared_ptr<Inode> last) noexcept;
    // Inodes the kernel may know that m_alive does not lead to (fork entries,
    // files whose number a new file took): the volume lets go of them at its
    // end. Guarded by m_tableMutex; swept with m_alive.
    std::vector<std::weak_ptr<Inode>> m_detached;
    std::size_t m_detachedSweepAt = 1024;
    void noteDetached(const std::shared_ptr<Inode>& inode);  // m_tableMutex held
    // Drops the entries of m_alive whose Inode is gone, now and then
    // (m_tableMutex held); returns whether it did.
    bool sweepAlive();
    ino_t m_nextEntryIno = 1;

    // The folders holding a descriptor, swept like a clock when there are
    // more than m_folderBudget (taken alone or after an Inode's refMutex is
    // released).
    std::mutex m_folderMutex;
    std::vector<std::weak_ptr<Inode>> m_folders;
    std::size_t m_folderHand = 0;
    std::size_t m_folderBudget = 0;

    // Records noted by noteMadeRecord, the newest last; a few, for the files
    // in flight. Guarded by m_madeMutex, an innermost lock.
    struct MadeRecord {
        Identity file;
        std::string id;
        MetaRecord record;
        MetaStore::RecordFile recordFile;
        // The file's Inode, which knows its run, kept until the file's first
        // load (when the kernel has looked it up).
        std::shared_ptr<Inode> inode;
    };
    static constexpr std::size_t kMadeRecords = 16;
    std::mutex m_madeMutex;
    std::deque<MadeRecord> m_made;
    // m_made's size, read without the lock: a walk over many files that
    // load their records finds none noted without taking it.
    std::atomic<std::size_t> m_madeCount{0};

    // The ids more than one backing file carries, with those files, found by
    // one walk of the backing directory when a restored record is first
    // claimed by a file away from its place; the files that claimed theirs
    // since are gone from it. Guarded by m_restoredMutex, taken under an
    // Inode's metaMutex; no other lock is taken while it is held.
    using Carriers = std::vector<std::pair<dev_t, ino_t>>;
    std::mutex m_restoredMutex;
    std::optional<std::unordered_map<std::string, Carriers>> m_sharedIds;

    std::mutex m_tokenMutex;  // guards m_tokens; innermost lock
    std::map<std::string, Token> m_tokens;

    // Requests answered that may have changed what a listing shows, and
    // those being handled: a listing prepared ahead is used only if there
    // were none meanwhile and none is in flight.
    std::atomic<std::uint64_t> m_changes{0};
    std::atomic<std::uint64_t> m_changesInFlight{0};
    // Entries the last first reply of a listing took.
    std::atomic<std::size_t> m_firstBatch{0};
    // When the last listing read to its end was read so (steady clock ticks):
    // a listing opened right after it is part of a walk.
    std::atomic<std::int64_t> m_lastListingEnd{0};
    std::mutex m_aheadMutex;  // guards m_ahead; taken alone
    std::vector<std::shared_ptr<DirHandle>> m_ahead;

    // The workers preparing listings: the next entries of open listings, and
    // the first ones of the folder a walk opens next (each started when
    // first needed; declared last, so that they stop first).
    std::mutex m_prepareMutex;  // guards both queues and the workers' start; taken alone
    std::condition_variable_any m_prepareWake;
    std::deque<std::weak_ptr<DirHandle>> m_toPrepare;
    std::deque<std::weak_ptr<DirHandle>> m_toPrepareAhead;
    std::jthread m_preparer;
    std::jthread m_aheadPreparer;
};

template <typename Fn>
auto Volume::withMeta(Inode& inode, Fn&& fn) {
    std::lock_guard lock(inode.metaMutex);
    loadMeta(inode);
    return fn(inode);
}

// Applies `fn` to a copy of the record, stores the copy, then keeps it.
template <typename Fn>
void Volume::updateMeta(Inode& inode, Fn&& fn, Save when) {
    std::lock_guard lock(inode.metaMutex);
    loadMeta(inode);
    MetaRecord record = inode.meta;
    fn(record);
    saveMetaLocked(inode, std::move(record), when);
}

}  // namespace tolvane::volume
