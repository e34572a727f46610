// Restored copies of a backing directory: records that several files carry.
//
// A record written in the directory this one was copied from names the place
// of its file, and the file found there takes it. Where no file carrying the
// id is at that place (a folder above it was renamed after the record was
// last written, the file was renamed behind the volume's back, or the record
// is of a format without places), nothing tells the file it was written for
// from a copy of it made behind the volume's back. Giving the record to the
// first file that asks would leave the others without content, and removing
// that file would then remove the content they still carry. So every file
// carrying such a record but the last one to claim it gets a copy of the
// record and its fork under an id of its own; the last one keeps the id.

#include "platform/VolumeProtocol.h"
#include "volume/Volume.h"
#include "volume/VolumeLog.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tolvane::volume {
namespace {

using Key = std::pair<dev_t, ino_t>;

// Every id that backing files below `rootFd` carry (the private folder
// left out, no link followed), with the files carrying it. A folder waiting
// to be listed holds only its parent open, so a walk keeps open the folders
// along its way down, never one for every folder it has seen.
std::unordered_map<std::string, std::vector<Key>> carriersBelow(int rootFd, const MetaStore& store) {
    std::unordered_map<std::string, std::vector<Key>> carriers;
    struct Pending {
        std::shared_ptr<const UniqueFd> parent;  // empty: the root
        std::string name;
    };
    std::vector<Pending> pending{{nullptr, "."}};
    while (!pending.empty()) {
        const Pending next = std::move(pending.back());
        pending.pop_back();
        const bool root = next.parent == nullptr;
        auto dirFd = std::make_shared<const UniqueFd>(::openat(root ? rootFd : next.parent->get(), next.name.c_str(),
                                                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dirFd->isValid())
            continue;
        const int listFd = ::openat(dirFd->get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
        if (dir == nullptr) {
            if (listFd >= 0)
                ::close(listFd);
            continue;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name(entry->d_name);
            if (name == "." || name == ".." || (root && name.starts_with(platform::protocol::kReservedPrefix)))
                continue;
            struct stat st {};
            if (::fstatat(dirFd->get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)))
                continue;
            std::string id = store.readIdAt(dirFd->get(), entry->d_name);
            if (!id.empty()) {
                std::vector<Key>& files = carriers[std::move(id)];
                const Key key{st.st_dev, st.st_ino};
                if (std::find(files.begin(), files.end(), key) == files.end())
                    files.push_back(key);
            }
            if (S_ISDIR(st.st_mode))
                pending.push_back({dirFd, std::string(name)});
        }
        ::closedir(dir);
    }
    return carriers;
}

}  // namespace

bool Volume::claimRestored(Inode& inode, std::string& id, MetaRecord& record, MetaStore::RecordFile* slot, int fd) {
    const std::optional<std::string> path = pathOf(inode);
    const BackingFd own = fd >= 0 ? BackingFd() : backing(inode);
    const Key self{inode.dev, inode.ino};
    std::lock_guard lock(m_restoredMutex);
    if (!m_sharedIds) {
        auto found = carriersBelow(m_rootFd.get(), store());
        std::erase_if(found, [](const auto& entry) { return entry.second.size() < 2; });
        m_sharedIds = std::move(found);
    }
    const auto shared = m_sharedIds->find(id);
    if (shared == m_sharedIds->end())
        return true;
    Carriers& others = shared->second;
    std::erase(others, self);
    if (others.empty()) {
        m_sharedIds->erase(shared);
        return true;
    }
    // The record and its fork stay whole for the others until the last one.
    const std::string copyId = MetaStore::newId();
    try {
        MetaRecord copy = record;
        copy.ino = inode.ino;
        copy.origin = store().origin();
        // Stored apart, the two no longer share blocks.
        copy.cloneGroup = 0;
        if (path)
            copy.path = *path;
        struct stat forkStat {};
        if (copy.hasResourceFork && store().statFork(id, &forkStat))
            store().copyFork(id, copyId);
        // The file carries the new id only once its record is whole.
        store().saveNew(copyId, copy, slot);
        if (fd >= 0 || own.isOpen()) {
            store().writeIdOpen(fd >= 0 ? fd : own.get(), copyId);
        } else {
            store().writeId(own.get(), copyId);
        }
        inode.storeUnsynced = true;
        record = std::move(copy);
    } catch (const SysError& error) {
        store().remove(copyId);
        if (slot != nullptr)
            slot->reset();
        others.push_back(self);
        logError("cannot give a restored file its own copy of the record {} that other files carry: {}", id,
                 std::strerror(error.err));
        return false;
    }
    id = copyId;
    return true;
}

void Volume::forgetCarrier(const std::string& id, const Identity& file) {
    std::lock_guard lock(m_restoredMutex);
    if (!m_sharedIds)
        return;
    const auto shared = m_sharedIds->find(id);
    if (shared == m_sharedIds->end())
        return;
    std::erase(shared->second, Key{file.dev, file.ino});
    if (shared->second.empty())
        m_sharedIds->erase(shared);
}

}  // namespace tolvane::volume
