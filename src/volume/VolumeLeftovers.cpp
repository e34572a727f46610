#include "volume/VolumeLeftovers.h"

#include "platform/VolumeProtocol.h"
#include "volume/VolumeLog.h"

#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tolvane::volume {
namespace {

namespace protocol = platform::protocol;

constexpr std::string_view kWorkNote = "work\n";
constexpr std::string_view kReplacementNote = "replace\n";

// The regular file at `path` below the root, and the id it carries.
struct AtPath {
    ino_t ino = 0;
    std::string id;
};

// `path` below the root, opened O_PATH with `flags` added, passing no
// symbolic link.
UniqueFd openBeneath(int rootFd, const std::string& path, int flags) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(O_PATH | O_NOFOLLOW | O_CLOEXEC | flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return UniqueFd(static_cast<int>(::syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof how)));
}

std::optional<AtPath> fileAt(int rootFd, const std::string& path, const MetaStore& store) {
    if (path.empty())
        return std::nullopt;
    const UniqueFd fd = openBeneath(rootFd, path, 0);
    struct stat st {};
    if (!fd.isValid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return AtPath{st.st_ino, store.readId(fd.get())};
}

// Splits the first line off `rest`; false when there is no line.
bool takeLine(std::string_view& rest, std::string_view& line) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos)
        return false;
    line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
    return true;
}

bool writtenHere(const MetaRecord& record, const MetaStore& store) {
    return record.origin == 0 || record.origin == store.origin();
}

bool isWorkFileName(const std::string& path) {
    return path.ends_with(".slimtmp");
}

// The work file of a run whose volume stopped, at `path`: it carries `id`,
// whose record, written here, names it and still marks it. No run can use it
// any more: every handle on it went with the volume.
std::optional<Leftover> workFileAt(int rootFd, const MetaStore& store, const std::string& id, const std::string& path) {
    if (!isWorkFileName(path))
        return std::nullopt;
    const auto record = store.load(id);
    const auto file = fileAt(rootFd, path, store);
    if (!record || !file || file->id != id || file->ino != record->ino || !writtenHere(*record, store) ||
        record->find(protocol::kWorkFileMarkerName) == nullptr) {
        return std::nullopt;
    }
    return Leftover{Leftover::Kind::WorkFile, id, path};
}

// Removes the work file that workFileAt() found at `path`, if the name still
// leads to it, then its record.
void removeWorkFile(int rootFd, const MetaStore& store, const Leftover& leftover) {
    const std::size_t slash = leftover.path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : leftover.path.substr(0, slash);
    const std::string name = slash == std::string::npos ? leftover.path : leftover.path.substr(slash + 1);
    const UniqueFd dir = openBeneath(rootFd, folder, O_DIRECTORY);
    const auto file = fileAt(rootFd, leftover.path, store);
    struct stat st {};
    // A second name would keep the file, and need its record.
    if (!dir.isValid() || !file || file->id != leftover.id ||
        ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_ino != file->ino ||
        st.st_nlink != 1) {
        return;
    }
    if (::unlinkat(dir.get(), name.c_str(), 0) != 0)
        throwErrno();
    store.remove(leftover.id);
}

// What one note proves left over.
std::vector<Leftover> settle(int rootFd, const MetaStore& store, const std::string& note) {
    std::vector<Leftover> found;
    std::string_view rest = note;
    std::string_view idText;
    if (rest.starts_with(kWorkNote)) {
        rest.remove_prefix(kWorkNote.size());
        if (!takeLine(rest, idText))
            return found;
        const std::string id(idText);
        const std::string path(rest);
        const auto record = store.load(id);
        const auto file = fileAt(rootFd, path, store);
        if (!path.empty() && record && writtenHere(*record, store) &&
            record->find(protocol::kWorkFileMarkerName) != nullptr && !(file && file->id == id)) {
            found.push_back(Leftover{Leftover::Kind::WorkRecord, id, {}});
        } else if (auto work = workFileAt(rootFd, store, id, path)) {
            found.push_back(std::move(*work));
        }
        return found;
    }
    if (!rest.starts_with(kReplacementNote))
        return found;
    rest.remove_prefix(kReplacementNote.size());
    std::string_view workId, inoText;
    if (!takeLine(rest, idText) || !takeLine(rest, workId) || !takeLine(rest, inoText))
        return found;
    const std::string id(idText);
    ino_t replaced = 0;
    if (std::from_chars(inoText.data(), inoText.data() + inoText.size(), replaced).ec != std::errc{} || replaced == 0)
        return found;
    const std::string path(rest);
    const auto file = fileAt(rootFd, path, store);
    // The work file under the replaced file's name: the rename took place.
    if (!file || file->id.empty() || file->id != workId || file->ino == replaced) {
        // Else the work file may still be where its record says.
        const auto work = store.load(std::string(workId));
        if (auto left = work ? workFileAt(rootFd, store, std::string(workId), work->path) : std::nullopt)
            found.push_back(std::move(*left));
        return found;
    }
    // A record that cannot be read cannot show that this store wrote it
    // (one a restored copy may claim): it stays.
    const auto record = store.load(id);
    if (record && record->ino == replaced && writtenHere(*record, store))
        found.push_back(Leftover{Leftover::Kind::ReplacedRecord, id, {}});
    const auto work = store.load(file->id);
    if (work && work->ino == file->ino && writtenHere(*work, store) && !isWorkFileName(path) &&
        work->find(protocol::kWorkFileMarkerName) != nullptr) {
        found.push_back(Leftover{Leftover::Kind::Marker, file->id, path});
    }
    return found;
}

// What a name given to a file in pending/ before it lost its last name
// elsewhere proves left over: the file's record, when that name is the
// file's only one now and the record, written here, names the file.
std::optional<Leftover> settleAside(const MetaStore& store, const MetaStore::Aside& aside) {
    const UniqueFd fd = store.openAside(aside.name);
    struct stat st {};
    if (!fd.isValid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        store.readId(fd.get()) != aside.id) {
        return std::nullopt;
    }
    const auto record = store.load(aside.id);
    if (!record || record->ino != st.st_ino || !writtenHere(*record, store))
        return std::nullopt;
    return Leftover{Leftover::Kind::RemovedRecord, aside.id, {}};
}

}  // namespace

std::string workFileNote(const std::string& id, const std::string& path) {
    return std::string(kWorkNote) + id + "\n" + path;
}

std::string replacementNote(const std::string& id, const std::string& workId, ino_t replaced, const std::string& path) {
    return std::string(kReplacementNote) + id + "\n" + workId + "\n" + std::to_string(replaced) + "\n" + path;
}

std::vector<Leftover> findLeftovers(int rootFd, const MetaStore& store) {
    std::vector<Leftover> found;
    for (const MetaStore::PendingNote& note : store.pendingNotes()) {
        std::vector<Leftover> more = settle(rootFd, store, note.note);
        found.insert(found.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    for (const MetaStore::Aside& aside : store.asides()) {
        if (auto leftover = settleAside(store, aside))
            found.push_back(std::move(*leftover));
    }
    return found;
}

std::size_t removeLeftovers(int rootFd, const MetaStore& store) {
    std::size_t removed = 0;
    for (const MetaStore::PendingNote& note : store.pendingNotes()) {
        try {
            for (const Leftover& leftover : settle(rootFd, store, note.note)) {
                if (leftover.kind == Leftover::Kind::Marker) {
                    auto record = store.load(leftover.id);
                    if (record && record->erase(protocol::kWorkFileMarkerName))
                        store.save(leftover.id, *record);
                } else if (leftover.kind == Leftover::Kind::WorkFile) {
                    removeWorkFile(rootFd, store, leftover);
                } else {
                    store.remove(leftover.id);
                }
                ++removed;
            }
        } catch (const SysError& error) {
            logError("cannot remove what a stopped volume left ({}): {}", note.name, std::strerror(error.err));
            continue;
        }
        store.removePendingNote(note.name);
    }
    // A name in pending/ that is not its file's only one was given to a file
    // that kept its others: it goes alone.
    for (const MetaStore::Aside& aside : store.asides()) {
        if (settleAside(store, aside)) {
            store.remove(aside.id);
            ++removed;
        }
        store.dropAside(aside.name);
    }
    return removed;
}

}  // namespace tolvane::volume
