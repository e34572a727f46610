#include "volume/VolumeCheck.h"

#include "platform/VolumeProtocol.h"
#include "volume/CompressedContent.h"
#include "volume/ForkFile.h"
#include "volume/MacNames.h"
#include "volume/MetaStore.h"
#include "volume/Volume.h"
#include "volume/VolumeLeftovers.h"

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <map>
#include <optional>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace tolvane::volume {
namespace {

namespace protocol = platform::protocol;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 1u << 20;  // sixteen chunks, decoded at once

std::string recordPath(const std::string& id) {
    return fmt::format("{}/meta/{}", protocol::kReservedPrefix, id);
}

std::string forkPath(const std::string& id) {
    return fmt::format("{}/forks/{}", protocol::kReservedPrefix, id);
}

std::string joined(const std::string& folder, const char* name) {
    return folder.empty() ? std::string(name) : folder + "/" + name;
}

// A regular file or folder of the tree, with what the volume would look at.
struct Entry {
    std::string path;
    std::vector<std::string> otherNames;  // of a file with several
    Identity identity;
    mode_t mode = 0;
    off_t size = 0;
    std::string id;

    [[nodiscard]] bool isRegular() const { return S_ISREG(mode); }
    [[nodiscard]] bool isMarked() const { return isRegular() && (mode & S_ISVTX) != 0; }
    // What the volume does with a file whose record it cannot use: a file
    // whose content lived in its record and fork fails every open.
    [[nodiscard]] std::string withoutRecord() const {
        return isRegular() && (isMarked() || size == 0) ? "it reads as an I/O error"
                                                        : "it reads without its flags, creation time and attributes";
    }
};

// One id's record and what it holds, read on a worker.
struct RecordCheck {
    std::string id;
    bool linked = false;   // some file carries the id
    bool present = false;  // its record exists (whole or not)
    std::optional<MetaRecord> record;
    // What reading the content and fork it describes found; each ends in
    // what the file then does.
    std::vector<std::string> problems;
    bool readFork = false;
};

// Whether the record was written in the directory this one is a copy of (a
// restored backup), where inode numbers say nothing.
bool recordAdoptable(const MetaRecord& record, std::uint64_t origin) {
    return record.origin != 0 && record.origin != origin;
}

bool hasName(const Entry& entry, const std::string& path) {
    return entry.path == path ||
           std::find(entry.otherNames.begin(), entry.otherNames.end(), path) != entry.otherNames.end();
}

// The file among those carrying the record's id that the volume gives it
// to: the inode it names; in a copy of the whole directory, the file at the
// place it names. Nothing when no such file carries it (in a copy, the
// first file that asks then takes it).
const Entry* ownerOf(const MetaRecord& record, std::uint64_t origin, const std::vector<const Entry*>& claimants) {
    const bool copied = recordAdoptable(record, origin);
    for (const Entry* entry : claimants) {
        if (copied ? (!record.path.empty() && hasName(*entry, record.path)) : record.ino == entry->identity.ino)
            return entry;
    }
    return nullptr;
}

bool readAllOf(const CompressedContent& content) {
    thread_local std::vector<std::byte> buffer(kReadSize);
    for (std::uint64_t offset = 0; offset < content.size();) {
        const long n = content.read(buffer, offset);
        if (n <= 0)
            return false;
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

bool readAllOf(const ForkFile& fork) {
    thread_local std::vector<std::byte> buffer(kReadSize);
    for (std::uint64_t offset = 0; offset < fork.size();) {
        const long n = fork.readSome(buffer, offset);
        if (n <= 0)
            return false;
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// What stands in the private folder where the volume keeps a regular file
// or a folder, and is something else: the volume refuses it as damage, at
// once (a FIFO in place of a record would otherwise hold the open that
// reads it). By name in meta/ and forks/.
struct PrivateDamage {
    std::unordered_map<std::string, mode_t> records;
    std::unordered_map<std::string, mode_t> forks;

    [[nodiscard]] static std::optional<std::string> of(const std::unordered_map<std::string, mode_t>& in,
                                                       const std::string& id, const std::string& path) {
        const auto it = in.find(id);
        if (it == in.end())
            return std::nullopt;
        return fmt::format("{} is {}, not a regular file", path, kindOf(it->second));
    }

    static const char* kindOf(mode_t mode) { return kindOfFile(mode); }
};

// Names everything in the private folder that is not of the type the volume
// uses, without opening any of it.
PrivateDamage scanPrivateFolder(int rootFd, std::vector<CheckFinding>& findings) {
    PrivateDamage damage;
    const std::string privateName(protocol::kReservedPrefix);
    struct stat st {};
    if (::fstatat(rootFd, privateName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return damage;
    if (!S_ISDIR(st.st_mode)) {
        findings.push_back(CheckFinding{privateName, fmt::format("{}, not a folder: no volume can start on this "
                                                                 "directory",
                                                                 PrivateDamage::kindOf(st.st_mode))});
        return damage;
    }
    const UniqueFd privateFd(::openat(rootFd, privateName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!privateFd.isValid())
        return damage;
    const auto expect = [&](const char* name, bool folder) {
        struct stat entry {};
        if (::fstatat(privateFd.get(), name, &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
            (folder ? S_ISDIR(entry.st_mode) : S_ISREG(entry.st_mode)))
            return;
        findings.push_back(
            CheckFinding{fmt::format("{}/{}", privateName, name),
                         fmt::format("{}, not a {}: no volume can start on this directory",
                                     PrivateDamage::kindOf(entry.st_mode), folder ? "folder" : "regular file")});
    };
    expect("lock", false);
    for (const char* folder : {"meta", "forks", "clones", "pending", "tmp"})
        expect(folder, true);
    for (const char* folder : {"meta", "forks", "clones"}) {
        const int fd = ::openat(privateFd.get(), folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (dir == nullptr) {
            if (fd >= 0)
                ::close(fd);
            continue;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || entry->d_type == DT_REG)
                continue;
            struct stat found {};
            if (::fstatat(::dirfd(dir), name, &found, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(found.st_mode))
                continue;
            findings.push_back(CheckFinding{fmt::format("{}/{}/{}", privateName, folder, name),
                                            fmt::format("{}, not a regular file: the volume refuses it as damage",
                                                        PrivateDamage::kindOf(found.st_mode))});
            if (std::strcmp(folder, "meta") == 0)
                damage.records.emplace(name, found.st_mode);
            if (std::strcmp(folder, "forks") == 0)
                damage.forks.emplace(name, found.st_mode);
        }
        ::closedir(dir);
    }
    return damage;
}

// Reads the record of `check.id` and, when a file uses it, everything it
// describes, as the volume would when the file is opened and read.
void verifyRecord(const MetaStore& store, const std::unordered_set<std::string>& recordIds, const PrivateDamage& damage,
                  RecordCheck& check) {
    check.present = recordIds.contains(check.id);
    if (!check.present)
        return;
    check.record = store.load(check.id);
    if (!check.record || !check.linked)
        return;
    const MetaRecord& record = *check.record;
    bool forkIsContent = false;
    if ((record.flags & kCompressedFlag) != 0) {
        const std::string* attribute = record.find(kDecmpfsName);
        const auto header = attribute != nullptr ? parseDecmpfsHeader(*attribute) : std::nullopt;
        if (!header) {
            check.problems.push_back(
                fmt::format("its record {} marks it compressed without a usable compression attribute: it reads "
                            "as an I/O error",
                            recordPath(check.id)));
            return;
        }
        forkIsContent = isResourceForkType(header->type);
        UniqueFd fork;
        if (forkIsContent && record.hasResourceFork)
            fork = store.openForkIfPresent(check.id);
        if (forkIsContent && !fork.isValid()) {
            const auto refused = PrivateDamage::of(damage.forks, check.id, forkPath(check.id));
            check.problems.push_back(
                refused
                    ? fmt::format("the fork that holds its compressed content, {}: it reads as an I/O error", *refused)
                    : fmt::format("the fork {} that holds its compressed content is missing: it reads as an I/O "
                                  "error",
                                  forkPath(check.id)));
            return;
        }
        check.readFork = forkIsContent;
        const CompressedContent content(*attribute, std::move(fork), record.forkSealed);
        if (!content.isReadable() || !readAllOf(content)) {
            check.problems.push_back(
                forkIsContent
                    ? fmt::format("its compressed content in {} is damaged: it reads as an I/O error",
                                  forkPath(check.id))
                    : fmt::format("its compressed content in its record {} is damaged: it reads as an I/O error",
                                  recordPath(check.id)));
            return;
        }
    }
    if (!record.hasResourceFork)
        return;
    // The fork as a whole, also where the content does not lie in it (a
    // fork's bytes are read as such by whoever asks for the fork).
    UniqueFd fd = store.openForkIfPresent(check.id);
    check.readFork = fd.isValid();
    if (!fd.isValid()) {
        const auto refused = PrivateDamage::of(damage.forks, check.id, forkPath(check.id));
        check.problems.push_back(refused ? fmt::format("its resource fork {}: it reads as an I/O error", *refused)
                                         : fmt::format("its resource fork {} is missing", forkPath(check.id)));
        return;
    }
    const auto fork = ForkFile::open(std::move(fd), record.forkSealed);
    if (!fork || !readAllOf(*fork)) {
        check.problems.push_back(
            forkIsContent
                ? fmt::format("its resource fork {} is damaged where its compressed content does not lie: "
                              "the content reads, the fork itself reads as an I/O error",
                              forkPath(check.id))
                : fmt::format("its resource fork {} is damaged: it reads as an I/O error", forkPath(check.id)));
    }
}

// Each clone list read as the volume reads it: one larger than it reads at
// all counts every file of its group as the only one, lines that are no
// record id it skips.
void checkCloneLists(const MetaStore& store, std::vector<CheckFinding>& findings) {
    for (const std::string& name : store.cloneListNames()) {
        const std::string path = fmt::format("{}/clones/{}", protocol::kReservedPrefix, name);
        std::optional<MetaStore::CloneList> list;
        try {
            list = store.readCloneList(name);
        } catch (const SysError& e) {
            // Something else than a file is named with the private folder.
            if (e.err != EIO)
                findings.push_back(CheckFinding{path, fmt::format("cannot be read: {}", std::strerror(e.err))});
            continue;
        }
        if (!list)
            continue;
        if (list->tooLarge) {
            findings.push_back(CheckFinding{
                path, fmt::format("a clone list larger than the {} MiB one may hold: the volume reads it as empty, so "
                                  "every file of its group counts as the only one",
                                  MetaStore::kMaxCloneList >> 20)});
        } else if (list->otherLines > 0) {
            findings.push_back(CheckFinding{
                path, fmt::format("a clone list with {} line{} that {} no record id: the volume skips {}",
                                  list->otherLines, list->otherLines == 1 ? "" : "s",
                                  list->otherLines == 1 ? "is" : "are", list->otherLines == 1 ? "it" : "them")});
        }
    }
}

// Walks the tree by descriptors, each folder opened below its parent's, so
// that a tree deeper than a path may be long is walked whole, as the volume
// serves it; paths are built for the findings alone.
class Walk {
public:
    Walk(int rootFd, const MetaStore& store, const std::function<void(const CheckProgress&)>& progress)
        : m_rootFd(rootFd), m_store(store), m_progress(progress) {}

    void run(std::vector<Entry>& entries, std::vector<CheckFinding>& findings) {
        m_entries = &entries;
        m_findings = &findings;
        add(m_rootFd, ".", "", nullptr);
        std::vector<Frame> frames;
        Frame root;
        root.fd = UniqueFd(::openat(m_rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!root.fd.isValid() || !identify(root)) {
            cannotRead("");
            return;
        }
        list(root);
        frames.push_back(std::move(root));
        while (!frames.empty()) {
            Frame& top = frames.back();
            if (top.pending.empty()) {
                leave(frames);
                continue;
            }
            const Folder next = std::move(top.pending.back());
            top.pending.pop_back();
            Frame child;
            child.path = next.path;
            child.fd =
                UniqueFd(::openat(top.fd.get(), next.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.fd.isValid() || !identify(child)) {
                cannotRead(next.path);
                continue;
            }
            list(child);
            frames.push_back(std::move(child));
            // Only the folders nearest the one listed stay open: a deep tree
            // would otherwise hold a descriptor per level.
            if (frames.size() > kOpenFolders + 1)
                frames[frames.size() - 1 - kOpenFolders].fd.reset();
        }
    }

private:
    static constexpr std::size_t kOpenFolders = 64;

    struct Folder {
        std::string name;
        std::string path;
    };
    // A folder being walked: what is left of it to walk.
    struct Frame {
        std::string path;
        UniqueFd fd;  // closed while it lies deep above the one walked
        dev_t dev = 0;
        ino_t ino = 0;
        std::vector<Folder> pending;  // the last is walked next
    };

    static bool identify(Frame& frame) {
        struct stat st {};
        if (::fstat(frame.fd.get(), &st) != 0)
            return false;
        frame.dev = st.st_dev;
        frame.ino = st.st_ino;
        return true;
    }

    // Done with the last frame: back to its parent, opened again through
    // ".." when it was closed, and only if it is still the same folder.
    void leave(std::vector<Frame>& frames) {
        UniqueFd up;
        if (frames.size() >= 2 && !frames[frames.size() - 2].fd.isValid())
            up = UniqueFd(::openat(frames.back().fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        frames.pop_back();
        if (frames.empty() || frames.back().fd.isValid())
            return;
        Frame& parent = frames.back();
        struct stat st {};
        if (up.isValid() && ::fstat(up.get(), &st) == 0 && st.st_dev == parent.dev && st.st_ino == parent.ino) {
            parent.fd = std::move(up);
            return;
        }
        // Moved while it was walked: what is left of it is not.
        for (const Folder& folder : parent.pending)
            m_findings->push_back(
                CheckFinding{folder.path, "cannot be read: a folder above it moved during the check"});
        parent.pending.clear();
    }

    void list(Frame& frame) {
        const int fd = ::openat(frame.fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (dir == nullptr) {
            cannotRead(frame.path);
            if (fd >= 0)
                ::close(fd);
            return;
        }
        std::vector<Folder> found;
        errno = 0;
        while (const dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 ||
                (frame.path.empty() && std::string_view(name).starts_with(protocol::kReservedPrefix))) {
                errno = 0;
                continue;
            }
            if (entry->d_type == DT_DIR || entry->d_type == DT_REG || entry->d_type == DT_UNKNOWN)
                add(::dirfd(dir), name, joined(frame.path, name), &found);
            errno = 0;
        }
        if (errno != 0)
            cannotRead(frame.path);
        ::closedir(dir);
        // Depth first, in the order listed.
        frame.pending.assign(std::make_move_iterator(found.rbegin()), std::make_move_iterator(found.rend()));
    }

    // Looks at `name` in the folder open at `dirFd`; a folder is added to
    // `folders`.
    void add(int dirFd, const char* name, const std::string& path, std::vector<Folder>* folders) {
        struct stat st {};
        Identity identity;
        if (statEntry(dirFd, name, 0, &st, &identity) != 0) {
            cannotRead(path);
            return;
        }
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
            return;
        if (S_ISDIR(st.st_mode) && folders != nullptr)
            folders->push_back(Folder{name, path});
        // A file with several names is looked at once.
        if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
            const auto [seen, added] = m_seen.try_emplace({identity.dev, identity.ino}, m_entries->size());
            if (!added) {
                (*m_entries)[seen->second].otherNames.push_back(path);
                return;
            }
        }
        Entry entry;
        entry.path = path;
        entry.identity = identity;
        entry.mode = st.st_mode;
        entry.size = st.st_size;
        entry.id = m_store.readIdAt(dirFd, name);
        m_entries->push_back(std::move(entry));
        if (m_progress && m_entries->size() % 1024 == 0)
            m_progress(CheckProgress{true, m_entries->size(), 0});
    }

    void cannotRead(const std::string& path) {
        m_findings->push_back(CheckFinding{path, fmt::format("cannot be read: {}", std::strerror(errno))});
    }

    int m_rootFd;
    const MetaStore& m_store;
    const std::function<void(const CheckProgress&)>& m_progress;
    std::vector<Entry>* m_entries = nullptr;
    std::vector<CheckFinding>* m_findings = nullptr;
    std::map<std::pair<dev_t, ino_t>, std::size_t> m_seen;  // files with several names: their entry
};

// Runs `check(i)` for every i below `count` on a few threads; `progress`
// hears from the calling thread how many are done.
template <typename Check>
void onWorkers(std::size_t count, Check&& check, const std::function<void(const CheckProgress&)>& progress) {
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> done{0};
    std::mutex mutex;
    std::condition_variable finished;
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            check(i);
            if (done.fetch_add(1) + 1 == count) {
                std::lock_guard lock(mutex);
                finished.notify_all();
            }
        }
    };
    const std::size_t width = std::min<std::size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u), count);
    std::vector<std::jthread> workers;
    for (std::size_t i = 0; i < width; ++i)
        workers.emplace_back(work);
    std::unique_lock lock(mutex);
    while (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return done.load() == count; })) {
        if (progress)
            progress(CheckProgress{false, done.load(), count});
    }
}

}  // namespace

CheckReport checkBacking(const std::string& backing, const std::function<void(const CheckProgress&)>& progress) {
    const UniqueFd rootFd = checkedFd(::open(backing.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const MetaStore store(rootFd.get(), MetaStore::ReadOnly{});
    CheckReport report;

    const PrivateDamage damage = scanPrivateFolder(rootFd.get(), report.findings);
    std::vector<Entry> entries;
    Walk(rootFd.get(), store, progress).run(entries, report.findings);
    report.files = entries.size();

    // Every id a file carries, and every record there is.
    const std::vector<std::string> presentIds = store.recordIds();
    const std::unordered_set<std::string> recordIds(presentIds.begin(), presentIds.end());
    std::vector<RecordCheck> checks;
    std::unordered_map<std::string, std::size_t> checkOf;
    std::unordered_map<std::string, std::vector<const Entry*>> claims;
    const auto checkFor = [&](const std::string& id) -> RecordCheck& {
        const auto [it, added] = checkOf.try_emplace(id, checks.size());
        if (added)
            checks.push_back(RecordCheck{id});
        return checks[it->second];
    };
    for (const Entry& entry : entries) {
        if (entry.id.empty())
            continue;
        checkFor(entry.id).linked = true;
        claims[entry.id].push_back(&entry);
    }
    for (const std::string& id : presentIds)
        (void)checkFor(id);
    onWorkers(
        checks.size(),
        [&](std::size_t i) {
            try {
                verifyRecord(store, recordIds, damage, checks[i]);
            } catch (const SysError& e) {
                checks[i].problems.push_back(fmt::format("its record {} or its fork cannot be read: {}",
                                                         recordPath(checks[i].id), std::strerror(e.err)));
            }
        },
        progress);

    const auto find = [&](const Entry& entry, std::string problem) {
        report.findings.push_back(CheckFinding{entry.path, std::move(problem)});
    };
    // Records nothing links to. One written for a file that carries no id
    // (the id was dropped) is that file's finding: the file is the inode it
    // names, or in a copy of the whole directory the file at the place it
    // names. The others are their own.
    std::unordered_map<ino_t, const Entry*> withoutId;
    std::unordered_map<std::string, const Entry*> withoutIdAt;
    for (const Entry& entry : entries) {
        if (!entry.id.empty())
            continue;
        withoutId.emplace(entry.identity.ino, &entry);
        withoutIdAt.emplace(entry.path, &entry);
        for (const std::string& name : entry.otherNames)
            withoutIdAt.emplace(name, &entry);
    }
    // What a volume stopped in the middle of a replacement left: harmless,
    // and gone at the next start.
    std::unordered_set<std::string> leftoverIds;
    for (const Leftover& leftover : findLeftovers(rootFd.get(), store)) {
        if (leftover.kind == Leftover::Kind::WorkFile) {
            leftoverIds.insert(leftover.id);
            report.leftovers.push_back(
                CheckFinding{leftover.path, "a work file whose volume stopped while its run made or used it: no "
                                            "run can use it any more; the next start of a volume on this directory "
                                            "removes it"});
            continue;
        }
        if (leftover.kind == Leftover::Kind::Marker) {
            report.leftovers.push_back(
                CheckFinding{leftover.path,
                             "still carries the work-file marker of the replacement that made it, which its volume "
                             "stopped before clearing: it reads right; the next start of a volume on this "
                             "directory clears it"});
            continue;
        }
        leftoverIds.insert(leftover.id);
        const char* what = "";
        switch (leftover.kind) {
        case Leftover::Kind::WorkRecord:
            what = "the record of a work file that its volume stopped while making it: no file uses it; the next "
                   "start of a volume on this directory removes it";
            break;
        case Leftover::Kind::RemovedRecord:
            what = "the record or fork of a file removed or renamed over just before its volume stopped: no file "
                   "uses it; the next start of a volume on this directory removes it";
            break;
        default:
            what = "the record or fork of a file replaced just before its volume stopped: no file uses it; the next "
                   "start of a volume on this directory removes it";
            break;
        }
        report.leftovers.push_back(CheckFinding{
            recordIds.contains(leftover.id) ? recordPath(leftover.id) : forkPath(leftover.id), what});
    }
    checkCloneLists(store, report.findings);
    std::unordered_map<const Entry*, const RecordCheck*> lostRecordOf;
    // A copy that kept only bytes leaves the records it held in attributes
    // empty, and the larger ones whole but written elsewhere: the files that
    // carried their ids are then known only as files without one.
    bool linksLost = false;
    for (const RecordCheck& check : checks) {
        if (check.present)
            ++report.records;
        if (check.readFork)
            ++report.forks;
        // Something else in a record's place is named as such.
        if (check.linked || !check.present || damage.records.contains(check.id) || leftoverIds.contains(check.id))
            continue;
        if (check.record) {
            const bool copied = recordAdoptable(*check.record, store.origin());
            const Entry* file = nullptr;
            if (!copied && withoutId.contains(static_cast<ino_t>(check.record->ino)))
                file = withoutId.at(static_cast<ino_t>(check.record->ino));
            if (copied && !check.record->path.empty() && withoutIdAt.contains(check.record->path))
                file = withoutIdAt.at(check.record->path);
            if (file != nullptr) {
                lostRecordOf[file] = &check;
                continue;
            }
        }
        linksLost = linksLost || !check.record ||
                    (recordAdoptable(*check.record, store.origin()) && (check.record->flags & kCompressedFlag) != 0);
        report.findings.push_back(CheckFinding{recordPath(check.id), check.record
                                                                         ? "a record that no file links to"
                                                                         : "a damaged record that no file links to"});
    }
    for (const std::string& id : store.forkIds()) {
        if (!recordIds.contains(id) && !damage.forks.contains(id) && !leftoverIds.contains(id))
            report.findings.push_back(CheckFinding{forkPath(id), "a fork that no record links to"});
    }

    for (const Entry& entry : entries) {
        if (entry.id.empty()) {
            const auto lost = lostRecordOf.find(&entry);
            if (lost != lostRecordOf.end()) {
                const MetaRecord& record = *lost->second->record;
                const std::string outcome = entry.isMarked() ? "it reads as an I/O error"
                                            : entry.size == 0 && (record.flags & kCompressedFlag) != 0
                                                ? "it reads as empty"
                                                : "it reads without its flags, creation time and attributes";
                find(entry, fmt::format("{} no record id, while its record {} remains: {}",
                                        entry.isMarked() ? "marked compressed but carries" : "carries",
                                        recordPath(lost->second->id), outcome));
            } else if (entry.isMarked()) {
                find(entry, "marked compressed but carries no record id: it reads as an I/O error");
            } else if (linksLost && entry.isRegular() && entry.size == 0) {
                find(entry,
                     "empty and carries no record id, while records no file links to remain: if it was compressed, "
                     "its content was lost with its attributes");
            }
            continue;
        }
        const RecordCheck& check = checks[checkOf.at(entry.id)];
        if (!check.present) {
            find(entry, fmt::format("its record {} is missing: {}", recordPath(entry.id), entry.withoutRecord()));
            continue;
        }
        if (!check.record) {
            const auto refused = PrivateDamage::of(damage.records, entry.id, recordPath(entry.id));
            find(entry, refused
                            ? fmt::format("its record {}: {}", *refused, entry.withoutRecord())
                            : fmt::format("its record {} is damaged: {}", recordPath(entry.id), entry.withoutRecord()));
            continue;
        }
        const std::vector<const Entry*>& claimants = claims.at(entry.id);
        const Entry* owner = ownerOf(*check.record, store.origin(), claimants);
        bool serves = false;
        if (owner != nullptr) {
            serves = owner == &entry;
            if (!serves) {
                find(entry, fmt::format("carries the record id of {} ({}): {}", owner->path, recordPath(entry.id),
                                        entry.withoutRecord()));
            }
        } else if (!recordAdoptable(*check.record, store.origin())) {
            find(entry,
                 fmt::format("its record {} belongs to another file: {}", recordPath(entry.id), entry.withoutRecord()));
        } else if (claimants.size() > 1) {
            const Entry* other = claimants.front() == &entry ? claimants[1] : claimants.front();
            find(entry, fmt::format("carries the same record id as {} ({}), and neither is at the place it names: "
                                    "each gets a copy of its own when first read",
                                    other->path, recordPath(entry.id)));
        } else {
            serves = true;
        }
        if (serves) {
            for (const std::string& problem : check.problems)
                find(entry, problem);
        }
    }
    for (auto* list : {&report.findings, &report.leftovers}) {
        std::stable_sort(list->begin(), list->end(),
                         [](const CheckFinding& a, const CheckFinding& b) { return a.path < b.path; });
    }
    return report;
}

namespace {

// The mount point of a Brisma volume that `path` lies in, if any.
std::optional<std::string> volumeMountAround(const std::string& path) {
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        // ID PARENT MAJ:MIN ROOT MOUNTPOINT OPTIONS... - TYPE SOURCE ...
        const std::size_t dash = line.find(" - ");
        if (dash == std::string::npos || line.compare(dash + 3, protocol::kFilesystemType.size() + 1,
                                                      std::string(protocol::kFilesystemType) + " ") != 0) {
            continue;
        }
        std::size_t start = 0;
        for (int field = 0; field < 4 && start != std::string::npos; ++field)
            start = line.find(' ', start) + 1;
        const std::string escaped = line.substr(start, line.find(' ', start) - start);
        std::string mountPoint;
        for (std::size_t i = 0; i < escaped.size(); ++i) {
            if (escaped[i] == '\\' && i + 3 < escaped.size()) {
                mountPoint.push_back(static_cast<char>(std::strtol(escaped.substr(i + 1, 3).c_str(), nullptr, 8)));
                i += 3;
            } else {
                mountPoint.push_back(escaped[i]);
            }
        }
        if (path == mountPoint || path.starts_with(mountPoint == "/" ? mountPoint : mountPoint + "/"))
            return mountPoint;
    }
    return std::nullopt;
}

// The backing directory above `path` (resolved) when `path` lies inside
// one and is none itself: the folder nearest above it that holds a private
// folder.
std::optional<std::string> backingAbove(const std::string& path) {
    const std::string privateName(protocol::kReservedPrefix);
    const auto holdsPrivateFolder = [&](const std::string& folder) {
        struct stat st {};
        const std::string at = folder == "/" ? "/" + privateName : folder + "/" + privateName;
        return ::fstatat(AT_FDCWD, at.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    };
    if (holdsPrivateFolder(path))
        return std::nullopt;
    for (std::string folder = path; folder != "/";) {
        const std::size_t slash = folder.find_last_of('/');
        folder = slash == 0 || slash == std::string::npos ? "/" : folder.substr(0, slash);
        if (holdsPrivateFolder(folder))
            return folder;
    }
    return std::nullopt;
}

class ProgressLine {
public:
    ProgressLine() : m_enabled(::isatty(STDERR_FILENO) == 1), m_start(Clock::now()) {}

    void show(const CheckProgress& progress) {
        const auto now = Clock::now();
        // A small tree is done before a line would help.
        if (!m_enabled || now - m_start < std::chrono::milliseconds(500) ||
            now - m_last < std::chrono::milliseconds(100))
            return;
        m_last = now;
        m_shown = true;
        if (progress.listing) {
            fmt::print(stderr, "\r\033[Klisting: {} files", progress.done);
        } else {
            fmt::print(stderr, "\r\033[Kreading: {} of {} records", progress.done, progress.total);
        }
        std::fflush(stderr);
    }

    void clear() {
        if (m_shown)
            fmt::print(stderr, "\r\033[K");
        m_shown = false;
    }

private:
    bool m_enabled;
    bool m_shown = false;
    Clock::time_point m_start;
    Clock::time_point m_last{};
};

}  // namespace

int runCheckCommand(const std::string& backing) {
    char resolved[PATH_MAX];
    if (::realpath(backing.c_str(), resolved) == nullptr) {
        fmt::print(stderr, "brisma-volume: cannot check {}: {}\n", backing, std::strerror(errno));
        return 1;
    }
    // The mount shows no record: checking it would find nothing wrong.
    if (const auto mountPoint = volumeMountAround(resolved)) {
        fmt::print(stderr,
                   "brisma-volume: {} lies in the mounted volume {}: check its backing directory, once unmounted\n",
                   backing, *mountPoint);
        return 1;
    }
    // Its files' records lie in the backing directory's private folder, with
    // the lock of the volume that serves it: checked alone, every record
    // would seem missing, and a volume could serve it meanwhile.
    if (const auto root = backingAbove(resolved)) {
        fmt::print(stderr,
                   "brisma-volume: {} lies inside the backing directory {}: check that directory instead, while no "
                   "volume serves it\n",
                   backing, *root);
        return 1;
    }
    ProgressLine line;
    CheckReport report;
    try {
        report = checkBacking(resolved, [&](const CheckProgress& progress) { line.show(progress); });
    } catch (const SysError& e) {
        line.clear();
        if (e.err == EBUSY) {
            fmt::print(stderr,
                       "brisma-volume: a volume serves {}: unmount it (fusermount3 -u MOUNTPOINT), then check "
                       "again\n",
                       backing);
        } else {
            fmt::print(stderr, "brisma-volume: cannot check {}: {}\n", backing, std::strerror(e.err));
        }
        return 1;
    }
    line.clear();
    const std::string prefix = backing.ends_with('/') ? backing : backing + "/";
    for (const auto* list : {&report.findings, &report.leftovers}) {
        for (const CheckFinding& finding : *list)
            fmt::print("{}: {}\n", finding.path.empty() ? backing : prefix + finding.path, finding.problem);
    }
    const std::string counts =
        fmt::format("{} files and folders, {} records, {} forks read", report.files, report.records, report.forks);
    const std::string leftovers =
        report.leftovers.empty()
            ? std::string()
            : fmt::format("; {} harmless leftover{} of a stopped volume, which its next start removes",
                          report.leftovers.size(), report.leftovers.size() == 1 ? "" : "s");
    if (report.findings.empty()) {
        fmt::print("{}: no problems found{}\n", counts, leftovers);
    } else {
        fmt::print("{}: {} problem{} found{}\n", counts, report.findings.size(), report.findings.size() == 1 ? "" : "s",
                   leftovers);
    }
    std::fflush(stdout);
    return report.findings.empty() ? 0 : 1;
}

}  // namespace tolvane::volume
