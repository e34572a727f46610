// Folder listings. A listing with attributes (readdirplus) registers every
// entry it returns, so a walk that stats each entry costs one request per
// listing chunk instead of one lookup per entry.

#include "platform/VolumeProtocol.h"
#include "volume/Volume.h"

#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace tolvane::volume {
namespace {

namespace protocol = platform::protocol;

// An open directory: owns its DIR*, and the entry that did not fit the last
// reply.
struct DirHandle {
    DIR* dir = nullptr;
    off_t offset = 0;
    dirent* entry = nullptr;
    DirHandle() = default;
    DirHandle(const DirHandle&) = delete;
    DirHandle& operator=(const DirHandle&) = delete;
    ~DirHandle() {
        if (dir != nullptr)
            ::closedir(dir);
    }
};

// An entry going into the reply.
struct Listed {
    std::string name;
    fuse_entry_param param{};
    off_t next = 0;
    bool counted = false;  // registered: one lookup the kernel will forget
};

bool isReservedRootName(const char* name) {
    return std::string_view(name).starts_with(protocol::kReservedPrefix);
}

bool isDotOrDotDot(std::string_view name) {
    return name == "." || name == "..";
}

}  // namespace

void Volume::opendir(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
    Inode& inode = inodeOf(ino);
    if (inode.kind != Inode::Kind::Backing)
        throwErrno(ENOTDIR);
    auto handle = std::make_unique<DirHandle>();
    UniqueFd fd = checkedFd(::openat(folderFd(inode).get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    handle->dir = ::fdopendir(fd.get());
    if (handle->dir == nullptr)
        throwErrno();
    (void)fd.release();
    fi->fh = reinterpret_cast<std::uint64_t>(handle.release());
    fi->cache_readdir = 0;
    fi->keep_cache = 0;
    if (fuse_reply_open(req, fi) != 0)
        delete reinterpret_cast<DirHandle*>(fi->fh);
}

void Volume::readdir(fuse_req_t req, fuse_ino_t ino, std::size_t size, off_t offset, fuse_file_info* fi, bool plus) {
    auto* handle = reinterpret_cast<DirHandle*>(fi->fh);
    const bool atRoot = ino == FUSE_ROOT_ID;
    Inode& folder = inodeOf(ino);
    if (offset != handle->offset) {
        ::seekdir(handle->dir, offset);
        handle->entry = nullptr;
        handle->offset = offset;
    }
    // The entries that fit, measured by name before anything is registered.
    // Kept per thread: a reply of a large listing is 128 KiB, and fresh
    // memory for each would cost page faults on every request.
    thread_local std::vector<Listed> listed;
    listed.clear();
    std::size_t planned = 0;
    for (;;) {
        if (handle->entry == nullptr) {
            errno = 0;
            handle->entry = ::readdir(handle->dir);
            if (handle->entry == nullptr) {
                if (errno != 0 && listed.empty())
                    throwErrno();
                break;
            }
        }
        const dirent* entry = handle->entry;
        const off_t next = entry->d_off;
        if (!(atRoot && isReservedRootName(entry->d_name))) {
            const std::size_t entrySize = plus ? fuse_add_direntry_plus(req, nullptr, 0, entry->d_name, nullptr, next)
                                               : fuse_add_direntry(req, nullptr, 0, entry->d_name, nullptr, next);
            if (entrySize > size - planned)
                break;
            planned += entrySize;
            Listed& item = listed.emplace_back();
            item.name = entry->d_name;
            item.param.attr.st_ino = entry->d_ino;
            item.param.attr.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
            item.next = next;
        }
        handle->entry = nullptr;
        handle->offset = next;
    }

    if (plus) {
        for (Listed& item : listed) {
            if (isDotOrDotDot(item.name))
                continue;
            try {
                item.param = entryFor(folder, item.name.c_str(), false, ::dirfd(handle->dir));
                item.counted = true;
            } catch (const SysError&) {
                // Gone meanwhile: the kernel asks by a lookup of its own when
                // it needs the entry (an entry without inode number carries
                // no lookup).
            }
        }
    }

    thread_local std::vector<char> buffer;
    if (buffer.size() < planned)
        buffer.resize(planned);
    std::size_t used = 0;
    for (const Listed& item : listed) {
        used += plus ? fuse_add_direntry_plus(req, buffer.data() + used, planned - used, item.name.c_str(), &item.param,
                                              item.next)
                     : fuse_add_direntry(req, buffer.data() + used, planned - used, item.name.c_str(), &item.param.attr,
                                         item.next);
    }
    if (fuse_reply_buf(req, buffer.data(), used) != 0) {
        // The reply never reached the kernel (the call was interrupted): it
        // will never forget these entries.
        for (const Listed& item : listed) {
            if (item.counted)
                forgetOne(*reinterpret_cast<Inode*>(item.param.ino), 1);
        }
    }
}

void Volume::releasedir(fuse_req_t req, fuse_ino_t, fuse_file_info* fi) {
    delete reinterpret_cast<DirHandle*>(fi->fh);
    fuse_reply_err(req, 0);
}

void Volume::fsyncdir(fuse_req_t req, fuse_ino_t, int datasync, fuse_file_info* fi) {
    const int fd = ::dirfd(reinterpret_cast<DirHandle*>(fi->fh)->dir);
    if ((datasync != 0 ? ::fdatasync(fd) : ::fsync(fd)) != 0)
        throwErrno();
    fuse_reply_err(req, 0);
}

}  // namespace tolvane::volume
