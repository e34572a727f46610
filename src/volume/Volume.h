#pragma once
// The Brisma decmpfs volume: a FUSE file system (libfuse3, low-level API)
// that serves a backing directory with macOS semantics: BSD flags, creation
// times, attributes with macOS names of any size, resource forks, clone
// reference counts and transparent decmpfs decompression. The platform layer
// (src/platform) reaches the parts Linux has no calls for through the channel
// of platform/VolumeProtocol.h.
//
// Inodes are keyed by the backing (st_dev, st_ino) and hold an O_PATH
// descriptor of the backing file, so the backing file system cannot reuse the
// inode number while the kernel knows it. Every request is answered exactly
// once; exceptions stop at the callback edge (Volume.cpp).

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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>

namespace tolvane::volume {

struct Inode {
    enum class Kind { Backing, ForkEntry };

    Kind kind = Kind::Backing;
    UniqueFd fd;  // O_PATH descriptor of the backing file (Backing only)
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t type = 0;            // S_IFMT bits
    std::uint64_t nlookup = 0;  // guarded by Volume::m_tableMutex
    // Where the kernel last looked the inode up, and when (in lookups), so
    // that a cold entry can be handed back to the kernel (guarded by
    // Volume::m_tableMutex; see Volume::evictColdEntries).
    fuse_ino_t parentIno = 0;
    std::pair<dev_t, ino_t> parentKey{};
    std::string name;
    std::uint64_t lastUse = 0;
    std::uint64_t evictedAt = 0;

    // Handles open for writing (a shared writable mapping keeps its handle
    // open). A work file replaces the file only when there are none, and a
    // write open of a file that was replaced meanwhile is sent back to the
    // kernel's lookup, so no writer ever writes into a file nobody can reach.
    // openMutex is taken alone or before metaMutex.
    std::mutex openMutex;
    std::condition_variable openChanged;
    int writers = 0;
    // Changed (content, record or fork) since the last Volume::syncFile.
    std::atomic<bool> unsynced{true};

    // The macOS metadata. metaMutex guards the three fields below and is held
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
    // The backing file as the volume last left it (guarded by metaMutex): the
    // kernel may keep the file's cached pages at an open only if it is still
    // so, i.e. nobody changed it behind the volume's back.
    bool hasCacheStamp = false;
    timespec stampMtime{};
    off_t stampSize = 0;

    // ForkEntry: the resource fork of `target`, reachable once through a token;
    // `draft` (guarded by metaMutex, taken after the target's) names the fork
    // being written, if any.
    std::string draft;
    std::string token;
    std::shared_ptr<Inode> target;
    bool forWrite = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

struct FileHandle {
    UniqueFd fd;  // backing data, or the resource fork for a ForkEntry
    // Set when reads decode; a read-only handle of a file that turns
    // compressed while open picks it up on its next read.
    std::atomic<std::shared_ptr<const CompressedContent>> compressed;
    bool isWritable = false;
    bool isDirect = false;  // FOPEN_DIRECT_IO: bypasses the kernel's page cache
    // A work file's data is flushed before it replaces its file: its writes
    // start going to the disk as they arrive, so that flush waits for little.
    bool startsWriteback = false;
    // Set when the handle is counted in its Inode's writers: the count drops
    // with the handle. The kernel keeps the inode while the handle is open.
    Inode* writerOf = nullptr;

    FileHandle() = default;
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (writerOf == nullptr)
            return;
        {
            std::lock_guard lock(writerOf->openMutex);
            --writerOf->writers;
        }
        writerOf->openChanged.notify_all();
    }
    // A resource fork opened for writing: its file, and the draft (in the
    // private tmp/ folder) that replaces the fork when the handle is first
    // flushed, so that a volume killed halfway leaves the old fork intact.
    std::shared_ptr<Inode> forkOwner;
    std::string forkDraft;  // guarded by forkOwner->metaMutex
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
    void setMountPoint(std::string path) { m_mountPoint = std::move(path); }
    // The thread that keeps the number of inodes the kernel remembers (one
    // O_PATH descriptor each) within the descriptor limit: started once the
    // session is mounted, stopped before it is unmounted.
    void startBackgroundWork();
    void stopBackgroundWork();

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

private:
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

    // Opens `name` in `parent`, registers it and counts one lookup. `made`:
    // the caller has just created the file exclusively, so it has no record.
    // `opened`: the caller's own O_PATH descriptor of it, if any.
    fuse_entry_param entryFor(Inode& parent, const char* name, bool made = false, UniqueFd opened = {});
    fuse_entry_param tokenEntry(const char* name);
    void forgetOne(Inode& inode, std::uint64_t count);
    // `current`, if given, is the backing file's status taken just now
    // (saves asking again).
    [[nodiscard]] struct stat attributes(Inode& inode, const struct stat* current = nullptr);
    void replyEntryAfterCreate(fuse_req_t req, Inode& parent, const char* name);
    void giveToCaller(fuse_req_t req, Inode& parent, const char* name);
    void checkCreatableName(const Inode& parent, const char* name) const;
    // unlink and rmdir: removes `name` (unlinkat `flags`) with its metadata.
    void removeEntry(Inode& parent, const char* name, int flags);
    // The id of the backing file (device, inode) if the volume knows it
    // already (an Inode with its metadata loaded).
    [[nodiscard]] std::optional<std::string> knownId(dev_t dev, ino_t ino);

    // Metadata, under inode.metaMutex; `current` as for attributes().
    void loadMeta(Inode& inode, const struct stat* current = nullptr);
    template <typename Fn>
    auto withMeta(Inode& inode, Fn&& fn);
    template <typename Fn>
    void updateMeta(Inode& inode, Fn&& fn);
    // Stores `record` as the metadata of `inode` (metaMutex held); a file gets
    // its id on its first update.
    void saveMetaLocked(Inode& inode, MetaRecord record);

    // Stores a UF_COMPRESSED file uncompressed (data fork written, compression
    // attributes and flag dropped) before anything writes to it.
    void ensureDecompressed(Inode& inode, bool discardContent);
    void leaveCloneGroup(Inode& inode);
    // Records the backing file's state; returns whether it matched the last
    // record (the kernel's cached pages are then still valid).
    // `current`, if given, is the file's status taken just now.
    bool stampBacking(Inode& inode, int fd, const struct stat* current = nullptr);
    [[nodiscard]] std::uint32_t cloneCount(Inode& inode);
    [[nodiscard]] std::shared_ptr<const CompressedContent> compressedContent(Inode& inode);
    void openForkEntry(fuse_req_t req, Inode& entry, fuse_file_info* fi);
    // Puts a fork draft in place; returns whether the owner's content changed.
    bool commitForkDraft(FileHandle& handle);

    // The channel.
    void getChannel(fuse_req_t req, Inode& inode, const std::string& name, std::size_t size);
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
    // Counts a handle open for writing; ESTALE when the file has lost its
    // last name (the kernel then looks the name up again).
    void beginWrite(Inode& inode, int fd);
    // Sets or clears the backing file's mark of a compressed file (the
    // sticky bit, meaningless on Linux files and kept by every copying tool):
    // a copy that lost its attributes still shows that its content is missing.
    void markCompressed(Inode& inode, bool compressed);
    // Puts the content of `inode` (open at `fd`) and its record and fork on
    // the disk.
    void syncFile(Inode& inode, int fd);
    // With BRISMA_VOLUME_TRACE set, one line per durability step on standard
    // error (the order of those steps is what a power loss depends on).
    void trace(const char* step, const Inode& inode) const;
    // The Inode of a backing file, made (and kept alive by the result) if the
    // kernel does not know the file, so that a lookup meanwhile shares it.
    std::shared_ptr<Inode> aliveInode(int dirFd, const char* name, const struct stat& st);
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
    bool m_isRoot = false;
    bool m_trace = false;  // the volume runs as root and gives new files to their callers

    std::mutex m_tableMutex;  // guards m_inodes, m_alive and every Inode::nlookup; innermost lock
    std::map<std::pair<dev_t, ino_t>, std::shared_ptr<Inode>> m_inodes;  // known to the kernel
    // Every Inode still alive, also one that the kernel forgot while a handle
    // or a token held it: a new lookup revives it, so that one backing file
    // never has two Inodes (and two views of its metadata).
    std::map<std::pair<dev_t, ino_t>, std::weak_ptr<Inode>> m_alive;
    ino_t m_nextEntryIno = 1;

    // Cold inodes: above m_inodeBudget known inodes the evictor asks the
    // kernel to drop the least recently looked-up names; the kernel then
    // forgets their inodes and their descriptors close.
    void evictColdEntries(std::stop_token stop);
    [[nodiscard]] UniqueFd openEntry(int parentFd, const char* name);
    // The path of a folder the kernel knows, from the mount point ("" if a
    // folder on the way is unknown); m_tableMutex held.
    [[nodiscard]] std::string pathBelowRoot(const Inode& folder) const;
    std::string m_mountPoint;
    std::size_t m_inodeBudget = 0;
    std::uint64_t m_lookups = 0;  // guarded by m_tableMutex
    std::mutex m_evictMutex;
    std::condition_variable_any m_evictWake;
    std::jthread m_evictor;

    std::mutex m_tokenMutex;  // guards m_tokens; innermost lock
    std::map<std::string, Token> m_tokens;
};

template <typename Fn>
auto Volume::withMeta(Inode& inode, Fn&& fn) {
    std::lock_guard lock(inode.metaMutex);
    loadMeta(inode);
    return fn(inode);
}

// Applies `fn` to a copy of the record, stores the copy, then keeps it.
template <typename Fn>
void Volume::updateMeta(Inode& inode, Fn&& fn) {
    std::lock_guard lock(inode.metaMutex);
    loadMeta(inode);
    MetaRecord record = inode.meta;
    fn(record);
    saveMetaLocked(inode, std::move(record));
}

}  // namespace tolvane::volume
