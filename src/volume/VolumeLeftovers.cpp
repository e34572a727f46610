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

std::optional<AtPath> fileAt(int rootFd, const std::string& path, const MetaStore& store) {
    if (path.empty())
        return std::nullopt;
    open_how how{};
    how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const UniqueFd fd(static_cast<int>(::syscall(SYS_openat2, rootFd, path.c_str(), &how, sizeof how)));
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
    if (!file || file->id.empty() || file->id != workId || file->ino == replaced)
        return found;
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
