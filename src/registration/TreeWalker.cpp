/*
 * Walks a folder tree with a stack of open directory streams instead of recursion and hands a
 * WalkEntry to a visitor for each listed name except "." and "..". run() opens the root and pushes
 * its frame; each step() then reads one record from the top frame, calls the visitor and pushes
 * the child folder if the walk is to go deeper. The frames and the current entry share one path
 * buffer, which is cut back and extended in place, so an entry and its path hold only during the
 * visitor's call.
 */
#include "registration/TreeWalker.h"

#include "platform/Platform.h"
#include "registration/Errors.h"
#include "registration/PackageTraversalPolicy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <memory>
#include <unordered_map>
#include <vector>

namespace tolvane::registration::detail {

namespace {

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

// Failures that concern the walk, not the entry: passing over them would
// drop files from the result without a word.
bool isWalkFailure(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM || error == EIO;
}

void throwIfWalkFailure(int error, const std::string& path) {
    if (isWalkFailure(error)) {
        throw TreeWalkError(error, path);
    }
}

EntryType typeFromMode(mode_t mode) {
    if (S_ISREG(mode)) {
        return EntryType::regular;
    }
    if (S_ISDIR(mode)) {
        return EntryType::directory;
    }
    if (S_ISLNK(mode)) {
        return EntryType::symbolicLink;
    }
    return EntryType::other;
}

// Opens a directory for reading without following a final link.
UniqueDir openDirectory(int parentFd, const char* name, int extraFlags) {
    // extraFlags decides about a final link: run() passes 0, so a link given as root is followed,
    // while step() passes O_NOFOLLOW for the folders below it.
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extraFlags);
    if (fd < 0) {
        return nullptr;
    }
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        // On failure fdopendir() has not taken over the descriptor, so it is closed here. close()
        // may overwrite errno, which the callers still test to tell a walk failure from a folder
        // to pass over.
        const int error = errno;
        ::close(fd);
        errno = error;
    }
    return UniqueDir(dir);
}

}  // namespace

const std::optional<EntryStatus>& WalkEntry::status() {
    if (m_statusRead) {
        return m_status;
    }
    // Set before the read, so that a failed read is remembered too: later calls return the empty
    // status without asking the file system again.
    m_statusRead = true;
    if (m_onDecmpfsVolume) {
        platform::FileStatus st;
        if (platform::lstat(m_path.c_str(), &st) == 0) {
            m_status = EntryStatus{st.mode, static_cast<std::uint64_t>(st.size), st.mtime, st.flags, st.dev, st.ino};
        } else {
            throwIfWalkFailure(errno, m_path);
        }
    } else {
        struct stat st {};
        // The name is the tail of the shared path and is looked up relative to the open folder, so
        // the folders above it are not resolved again.
        if (::fstatat(m_directoryFd, m_path.c_str() + m_nameOffset, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            m_status =
                EntryStatus{st.st_mode, static_cast<std::uint64_t>(st.st_size), st.st_mtim, 0, st.st_dev, st.st_ino};
        } else {
            throwIfWalkFailure(errno, m_path);
        }
    }
    return m_status;
}

class TreeWalk {
public:
    TreeWalk(bool recursive, const std::function<Descend(WalkEntry&)>& visit)
        : m_recursive(recursive), m_visit(visit) {}

    bool run(const std::filesystem::path& root) {
        UniqueDir dir = openDirectory(AT_FDCWD, root.c_str(), 0);
        if (!dir) {
            throwIfWalkFailure(errno, root.native());
            return false;
        }
        m_path = root.native();
        // Trailing slashes go, so that "/data//" gives entries such as "/data/a". The size test
        // keeps the root "/" from becoming empty.
        while (m_path.size() > 1 && m_path.back() == '/') {
            m_path.pop_back();
        }
        push(std::move(dir));
        while (!m_frames.empty()) {
            step();
        }
        return true;
    }

private:
    struct Frame {
        // Each level of nesting keeps one descriptor open until its folder is read to the end, so
        // a very deep tree can end in EMFILE.
        UniqueDir dir;
        std::size_t pathLength;  // of the folder's own path
        bool onDecmpfsVolume;
    };

    void push(UniqueDir dir) {
        struct stat st {};
        bool onVolume = false;
        if (::fstat(::dirfd(dir.get()), &st) == 0) {
            // m_path must be the path of the folder being pushed at this point, because both the
            // platform query and the frame's pathLength are taken from it.
            onVolume = isDecmpfsVolume(st.st_dev);
        }
        m_frames.push_back(Frame{std::move(dir), m_path.size(), onVolume});
    }

    // Asks the platform once per device: only decmpfs volumes carry flags.
    bool isDecmpfsVolume(dev_t device) {
        const auto found = m_volumeByDevice.find(device);
        if (found != m_volumeByDevice.end()) {
            return found->second;
        }
        const bool decmpfs = platform::supportsTransparentCompression(m_path.c_str());
        m_volumeByDevice.emplace(device, decmpfs);
        return decmpfs;
    }

    void step() {
        Frame& frame = m_frames.back();
        // A folder whose listing breaks off is not a folder read to its end.
        errno = 0;
        const dirent* record = ::readdir(frame.dir.get());
        if (record == nullptr) {
            const int error = errno;
            // readdir() returns null at the end and on errors alike, and errno tells them apart.
            // ENOENT counts as the end; for other errors the path is cut back so that the error
            // names the folder, not its last entry.
            if (error != 0 && error != ENOENT) {
                m_path.resize(frame.pathLength);
                fail(error);
            }
            m_frames.pop_back();
            return;
        }
        const char* name = record->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) {
            return;
        }
        m_path.resize(frame.pathLength);
        // Only the root "/" already ends in a slash here. Under "/data" the buffer becomes
        // "/data/", the name offset is 6, and adding "a.txt" gives "/data/a.txt".
        if (m_path.empty() || m_path.back() != '/') {
            m_path += '/';
        }
        WalkEntry entry(m_path);
        entry.m_nameOffset = m_path.size();
        m_path += name;
        entry.m_directoryFd = ::dirfd(frame.dir.get());
        entry.m_onDecmpfsVolume = frame.onDecmpfsVolume;

        switch (record->d_type) {
        case DT_REG: entry.m_type = EntryType::regular; break;
        case DT_DIR: entry.m_type = EntryType::directory; break;
        case DT_LNK: entry.m_type = EntryType::symbolicLink; break;
        // When the status cannot be read either, the type stays EntryType::other and the walk does
        // not descend.
        case DT_UNKNOWN:
            // Some file systems do not say; the status does.
            if (const auto& status = entry.status()) {
                entry.m_type = typeFromMode(status->mode);
            }
            break;
        default: entry.m_type = EntryType::other; break;
        }
        entry.m_isPackage =
            entry.m_type == EntryType::directory && PackageTraversalPolicy::isPackageDirectoryName(entry.name());

        const Descend descend = m_visit(entry);
        if (descend == Descend::yes && m_recursive && entry.m_type == EntryType::directory) {
            // O_NOFOLLOW: the entry may have been swapped for a link since it
            // was listed. A folder that cannot be opened is passed over.
            if (UniqueDir child = openDirectory(entry.m_directoryFd, name, O_NOFOLLOW)) {
                // This must stay the last use of the frame: push() can reallocate m_frames and
                // leave the reference to the parent frame dangling.
                push(std::move(child));
            } else if (isWalkFailure(errno)) {
                fail(errno);
            }
        }
    }

    // The open folders go before the error is made: it may be out of
    // descriptors that its reporting needs.
    [[noreturn]] void fail(int error) {
        m_frames.clear();
        throw TreeWalkError(error, m_path);
    }

    bool m_recursive;
    const std::function<Descend(WalkEntry&)>& m_visit;
    std::string m_path;
    std::vector<Frame> m_frames;
    std::unordered_map<dev_t, bool> m_volumeByDevice;
};

bool walkTree(const std::filesystem::path& root, bool recursive, const std::function<Descend(WalkEntry&)>& visit) {
    TreeWalk walk(recursive, visit);
    return walk.run(root);
}

}  // namespace tolvane::registration::detail
