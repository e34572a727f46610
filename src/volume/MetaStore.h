#pragma once
// The sidecar store of a backing directory. The macOS-level metadata of a
// backing file lives in a record under the private folder
// "<backing>/.brisma-volume", named by a random id that is kept in an
// attribute of the backing file itself ("user.com.quillhart.tolvane.volume.id").
// The id therefore follows renames and hard links, and a new file that reuses
// an inode number has no id. A record also names the inode it belongs to, so
// a copy of the backing file made behind the volume's back does not share it.
//
// Layout: meta/<id> (records), forks/<id> (resource forks, each with the
// checksums of its blocks after it: ForkFile.h), clones/<group>
// (ids of a clone group), pending/ (notes of steps under way that a killed
// volume would leave a record of: VolumeLeftovers.h), tmp/ (files being
// written; emptied at start).
// Every record, fork and clone list is replaced atomically, so a killed volume
// (or a power loss, once flushed) leaves either the old or the new one: a new
// one is written unnamed and linked into place whole; a record that exists is
// replaced in place in its attribute (the file system replaces an attribute in
// one step: one journal transaction on ext4 and XFS, copy-on-write on btrfs),
// anything else is written aside and renamed over the old one.
//
// Thread-safety: all members may be called concurrently; callers serialise
// updates of one id (Inode::metaMutex).

#include "volume/SysError.h"
#include "volume/MetaRecord.h"
#include "volume/SpareFiles.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <vector>

namespace tolvane::volume {

// Something else than the volume keeps stands in the private folder where a
// volume needs a folder or a regular file of its own: no volume can start.
// `path` is relative to the backing directory.
struct PrivateFolderDamage {
    std::string path;
    std::string problem;  // "is a FIFO, not a regular file"
};

// What a file of type `mode` is, in words ("a FIFO", "a folder").
[[nodiscard]] const char* kindOfFile(mode_t mode);

class MetaStore {
public:
    // Opens (creating) the private folder below `backingRoot` and takes its
    // lock, so that one backing directory is served by one volume at a time.
    // Throws SysError; EBUSY when another volume holds the lock;
    // PrivateFolderDamage when something else stands where a part of it
    // belongs.
    explicit MetaStore(int backingRootFd);
    // Opens what there is of the private folder for reading only: creates,
    // removes and writes nothing, and holds the lock shared, so that no
    // volume starts meanwhile (EBUSY when one serves the directory). A
    // directory without the folder has no records. Only the calls that read
    // may be used on it.
    struct ReadOnly {};
    MetaStore(int backingRootFd, ReadOnly);

    static constexpr const char* kIdAttribute = "user.com.quillhart.tolvane.volume.id";

    // The id stored on the backing file open at `fd` (O_PATH is fine), or ""
    // when it has none (symbolic links never have one).
    [[nodiscard]] std::string readId(int fd) const;
    // The id stored on `name` in the folder open at `dirFd` (not following
    // a link).
    [[nodiscard]] std::string readIdAt(int dirFd, const char* name) const;
    // Stores `id` on the backing file; throws SysError (EPERM on a symbolic link).
    void writeId(int fd, const std::string& id) const;
    // readId() and writeId() through a descriptor open for reading or writing
    // (not O_PATH): one call on it, no lookup of a /proc name.
    [[nodiscard]] std::string readIdOpen(int fd) const;
    void writeIdOpen(int fd, const std::string& id) const;
    [[nodiscard]] static std::string newId();
    [[nodiscard]] static std::uint64_t newCloneGroup();

    // A record's file held open by the one who updates it (the file's Inode,
    // while the file is in use), so that its loads, updates and flushes need
    // no lookup of its name. The calls below that take one use it when it is
    // set, and set it to the file they opened or wrote when it is not (and
    // the store's budget of held descriptors allows: it stays empty then).
    // Every write of a record whose file is held goes through that holder
    // (updates of one id are serialised by the caller), so a held file is
    // always the record's current one, or a record removed since with its
    // file's last link: an update through it then writes nothing anywhere a
    // name leads to, and never brings the record back.
    using RecordFile = std::shared_ptr<const UniqueFd>;

    // The record of `id`, or nothing when it is missing or damaged.
    [[nodiscard]] std::optional<MetaRecord> load(const std::string& id, RecordFile* file = nullptr) const;
    // Stores the record of `id`, new or replacing (a held file that lost its
    // record: nothing is written).
    void save(const std::string& id, const MetaRecord& record, RecordFile* file = nullptr) const;
    // As save(), for an id just made by newId(): no record can exist yet, so
    // none is looked for.
    void saveNew(const std::string& id, const MetaRecord& record, RecordFile* file = nullptr) const;
    // As save(), but only over a record that exists: false (nothing written)
    // when there is none, i.e. it went with its file's last link (through a
    // held file, a small record removed meanwhile is written into the
    // removed file, which no name leads to: true, and nothing comes back).
    [[nodiscard]] bool replace(const std::string& id, const MetaRecord& record, RecordFile* file = nullptr) const;
    // What holds the record and the resource fork of `id` on the disk: each
    // file that exists, opened, and the folder naming it (a descriptor the
    // store keeps). Flushing all of them puts the record and fork on the disk.
    struct SyncTargets {
        std::vector<RecordFile> files;
        std::vector<int> folders;
    };
    [[nodiscard]] SyncTargets syncTargets(const std::string& id) const;
    // The same, with the record's file held by the caller (if set) and the
    // fork looked for only when the record says there is one.
    [[nodiscard]] SyncTargets syncTargets(const std::string& id, const RecordFile& record, bool hasFork) const;
    // How many record files are held now (for tests).
    [[nodiscard]] std::size_t heldRecordFiles() const { return m_held->load(); }
    // Whether a record of `id` is there, whole or not.
    [[nodiscard]] bool hasRecord(const std::string& id) const;
    // Removes the record and the resource fork of `id`; missing files are fine.
    void remove(const std::string& id) const;

    // Resource forks. Records, forks and clone lists are only ever read
    // from regular files: anything else in their place fails at once with
    // EIO (damage), never waits in its open, and no link is followed.
    [[nodiscard]] UniqueFd openFork(const std::string& id, int flags) const;
    // The fork opened read-only, or an empty owner when it cannot be opened
    // (errno: ENOENT when there is none, EIO when it is no regular file).
    [[nodiscard]] UniqueFd openForkIfPresent(const std::string& id) const;
    // The fork's file (its size includes the seal).
    [[nodiscard]] bool statFork(const std::string& id, struct stat* st) const;
    // The blocks that the record of `id` takes on the disk (its file, with
    // the attribute that holds it; 0 when there is none), through `file`
    // while it is held and still the record. `pendingBytes` (0: none) is the
    // length of a newer encoding not written yet: a record too long for the
    // attribute goes into the file's data, so at least those blocks count.
    [[nodiscard]] blkcnt_t recordBlocks(const std::string& id, const RecordFile& file,
                                        std::size_t pendingBytes = 0) const;
    // The fork's own length, or nothing when there is no fork; throws
    // SysError (EIO) when something else than a file stands in its place.
    [[nodiscard]] std::optional<std::uint64_t> forkSize(const std::string& id) const;
    // A length that forkSize() read from a fork's seal, with the fork file it
    // read it from: while a look at the fork's name finds that same file
    // unchanged (inode, size, modification and change times), the length
    // still holds, and is told without opening the file again.
    struct ForkLength {
        bool known = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t fileSize = 0;
        timespec mtime{};
        timespec ctime{};
        std::uint64_t length = 0;
    };
    // As forkSize(), answered from `seen` when it still holds, and `seen`
    // set to what was read otherwise (the caller serialises uses of one).
    [[nodiscard]] std::optional<std::uint64_t> forkSize(const std::string& id, ForkLength& seen) const;
    // Replaces the fork of `id` with `bytes` (and their seal) atomically;
    // `mayExist` false: the caller knows of no fork (it is not looked for
    // first).
    void writeFork(const std::string& id, std::string_view bytes, bool mayExist = true) const;
    // Gives `to` a copy of the fork of `from`.
    void copyFork(const std::string& from, const std::string& to) const;
    void removeFork(const std::string& id) const;
    // The fork's bytes, checked against its seal (`sealed`: it must have one);
    // throws SysError, EIO when they do not match.
    [[nodiscard]] std::string readForkBytes(const std::string& id, std::size_t limit, bool sealed) const;

    // The ids that have a record, and those that have a fork, in no order.
    [[nodiscard]] std::vector<std::string> recordIds() const;
    [[nodiscard]] std::vector<std::string> forkIds() const;

    // An unnamed file in the private folder, on the backing file system.
    [[nodiscard]] UniqueFd createTemporary() const;
    // The same, made ahead where one is ready: its birth time may lie a moment
    // before the call, so only for files whose creation time is set after.
    [[nodiscard]] UniqueFd createTemporaryAhead() const;

    // A new fork of `id` is written aside, with the current fork's bytes when
    // `keepContent` (checked: `sealed` as for readForkBytes); commitFork()
    // seals it and puts it in place in one step. The draft is
    // an unnamed file of forks/ (made ahead where one is ready), so a volume
    // killed before the commit leaves nothing behind; on a file system
    // without unnamed files it is a named file of tmp/ (its name returned in
    // `name`, "" for an unnamed one), which the next start removes.
    [[nodiscard]] UniqueFd createForkDraft(const std::string& id, bool keepContent, bool sealed,
                                           std::string* name) const;
    // Puts the draft open at `fd` (named `name`, or unnamed) in place as the
    // fork of `id`, replacing any fork there in one step.
    void commitFork(const std::string& name, int fd, const std::string& id) const;

    // Clone groups: the ids that were ever made members of `group`. Callers
    // count only members whose record still names the group.
    void addCloneMembers(std::uint64_t group, const std::vector<std::string>& ids) const;
    [[nodiscard]] std::vector<std::string> cloneMembers(std::uint64_t group) const;
    // A clone list as cloneMembers() reads it: its members, and what it
    // holds that they leave out (lines that are no id) or whether it is too
    // large to be read at all (it then has no members).
    static constexpr std::size_t kMaxCloneList = 16u << 20;
    struct CloneList {
        std::vector<std::string> members;
        std::size_t otherLines = 0;
        bool tooLarge = false;
    };
    // Of the clone list named `name` (as clones/ lists it): nothing when
    // there is none; throws SysError (EIO when it is no regular file).
    [[nodiscard]] std::optional<CloneList> readCloneList(const std::string& name) const;
    // The names in clones/ that name a group, in no order.
    [[nodiscard]] std::vector<std::string> cloneListNames() const;

    // Notes of steps under way (VolumeLeftovers.h): a note is written
    // before the step into a file of pending/ that holds one note at a time,
    // and cleared once the step is done; the files are kept for the next
    // notes, so that a note costs two writes and no file made or removed.
    // Nothing is flushed: a note matters only after a kill, which leaves what
    // was written in place. notePending() returns the note's slot, -1 when it
    // cannot be written (the step goes ahead without it: a full disk is where
    // a replacement is needed most).
    [[nodiscard]] int notePending(std::string_view note) const noexcept;
    void clearPending(int slot) const noexcept;
    struct PendingNote {
        std::string name;  // of its file in pending/
        std::string note;  // "" when cleared, or cut short
    };
    // Every note file there is.
    [[nodiscard]] std::vector<PendingNote> pendingNotes() const;
    // Removes a note file named by pendingNotes(); only for a volume that is
    // starting (no slot is in use yet).
    void removePendingNote(const std::string& name) const noexcept;

    // A file about to lose its last name (`name` in `dirFd`, carrying `id`)
    // is given one in pending/ first, and loses that once its record is
    // gone: a volume killed in between leaves the file whose only name is
    // there, which proves the record unused. Returns that name ("" when it
    // could not be given: the step goes ahead without it).
    [[nodiscard]] std::string setAside(int dirFd, const char* name, const std::string& id) const noexcept;
    void dropAside(const std::string& name) const noexcept;
    struct Aside {
        std::string name;  // in pending/
        std::string id;    // the record of the file it names
    };
    // The names given so, and left.
    [[nodiscard]] std::vector<Aside> asides() const;
    // The file named `name` in pending/ (O_PATH), or an invalid descriptor.
    [[nodiscard]] UniqueFd openAside(const std::string& name) const;

    // Tells this store from a copy of it: records written here carry it, and
    // a record carrying another value comes from the backing directory this
    // one was copied from (a restored backup), where inode numbers differ.
    [[nodiscard]] std::uint64_t origin() const { return m_origin; }

private:
    // Writes `bytes` aside and renames them over `name`; with `attribute`, holds
    // them in that attribute of the new file where the file system allows.
    // With `file`, sets it to the new file.
    void replaceAtomically(int dirFd, const std::string& name, std::string_view bytes, const char* attribute = nullptr,
                           RecordFile* file = nullptr) const;
    // Writes `bytes` (in `attribute` where given and allowed) into an unnamed
    // file and links it as `name`; false when `name` exists or the file
    // system has no unnamed files (nothing is left behind then). With
    // `file`, sets it to the new file.
    [[nodiscard]] bool linkNew(int dirFd, const std::string& name, std::string_view bytes,
                               const char* attribute = nullptr, RecordFile* file = nullptr) const;
    // Writes `bytes` as `name`, new or replacing.
    void writeWhole(int dirFd, const std::string& name, std::string_view bytes, const char* attribute = nullptr) const;
    enum class InPlace { Done, Missing, Refused };
    // Replaces the record of `id` in the attribute of its existing sidecar
    // (the held one, if `file` is set; Missing: the held one lost its name).
    [[nodiscard]] InPlace replaceInPlace(const std::string& id, std::string_view bytes, RecordFile* file) const;
    // Stores `bytes` over an existing record, or makes a new one when
    // `create`; false when there was none and nothing was written.
    bool storeRecord(const std::string& id, const MetaRecord& record, bool create, RecordFile* file) const;
    // `fd` as a held record file, or nothing when the budget is spent.
    [[nodiscard]] RecordFile hold(UniqueFd fd) const;
    [[nodiscard]] static bool isValidId(std::string_view id);

    // The id attribute of the file open at `fd`, read through the calling
    // process's descriptor folder (O_PATH descriptors refuse fgetxattr).
    [[nodiscard]] ssize_t readIdAttribute(int fd, char* buffer, std::size_t size) const;

    UniqueFd m_privateFd;
    UniqueFd m_metaFd;
    UniqueFd m_forksFd;
    UniqueFd m_clonesFd;
    UniqueFd m_pendingFd;
    UniqueFd m_tmpFd;
    UniqueFd m_lockFd;
    std::uint64_t m_origin = 0;
    // Record files held open now, and how many may be: a share of the
    // descriptor limit, beside the volume's folders and open files.
    std::shared_ptr<std::atomic<std::size_t>> m_held = std::make_shared<std::atomic<std::size_t>>(0);
    std::size_t m_heldBudget = 0;
    mutable std::mutex m_cloneMutex;  // serialises clone-list updates; taken alone
    // The note files open now, and those free for a note; taken alone.
    mutable std::mutex m_noteMutex;
    mutable std::vector<UniqueFd> m_noteSlots;
    mutable std::vector<std::string> m_noteNames;  // of the slots' files in pending/
    mutable std::vector<int> m_freeNoteSlots;
    // Unnamed files made ahead in tmp/, meta/ and forks/ (after the folders,
    // so that it ends first).
    std::unique_ptr<SpareFiles> m_spares;
};

}  // namespace tolvane::volume
