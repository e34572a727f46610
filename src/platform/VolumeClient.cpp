#include "platform/VolumeClient.h"

#include "platform/MountField.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace tolvane::platform::detail {
namespace {

// getxattr and friends refuse O_PATH descriptors; their /proc/self/fd entry
// reaches the same file.
std::string procPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

bool isNoAttributeErrno(int err) {
    return err == ENODATA || err == ENOTSUP || err == ERANGE;
}

}  // namespace

ssize_t refGetxattr(const FileRef& ref, const char* name, void* value, std::size_t size) {
    if (ref.path != nullptr) {
        return ref.follow ? ::getxattr(ref.path, name, value, size) : ::lgetxattr(ref.path, name, value, size);
    }
    const ssize_t n = ::fgetxattr(ref.fd, name, value, size);
    if (n < 0 && errno == EBADF)
        return ::getxattr(procPath(ref.fd).c_str(), name, value, size);
    return n;
}

int refSetxattr(const FileRef& ref, const char* name, const void* value, std::size_t size, int flags) {
    if (ref.path != nullptr) {
        return ref.follow ? ::setxattr(ref.path, name, value, size, flags)
                          : ::lsetxattr(ref.path, name, value, size, flags);
    }
    const int rc = ::fsetxattr(ref.fd, name, value, size, flags);
    if (rc < 0 && errno == EBADF)
        return ::setxattr(procPath(ref.fd).c_str(), name, value, size, flags);
    return rc;
}

int refRemovexattr(const FileRef& ref, const char* name) {
    if (ref.path != nullptr)
        return ref.follow ? ::removexattr(ref.path, name) : ::lremovexattr(ref.path, name);
    const int rc = ::fremovexattr(ref.fd, name);
    if (rc < 0 && errno == EBADF)
        return ::removexattr(procPath(ref.fd).c_str(), name);
    return rc;
}

ssize_t refListxattr(const FileRef& ref, char* list, std::size_t size) {
    if (ref.path != nullptr)
        return ref.follow ? ::listxattr(ref.path, list, size) : ::llistxattr(ref.path, list, size);
    const ssize_t n = ::flistxattr(ref.fd, list, size);
    if (n < 0 && errno == EBADF)
        return ::listxattr(procPath(ref.fd).c_str(), list, size);
    return n;
}

int refStat(const FileRef& ref, struct stat* st) {
    if (ref.path != nullptr)
        return ref.follow ? ::stat(ref.path, st) : ::lstat(ref.path, st);
    return ::fstat(ref.fd, st);
}

int refKey(const FileRef& ref, StatusKey* key) {
    struct statx sx {};
    // A name needs its change time as the volume has it now, but not the
    // access time that every read makes the kernel forget; a descriptor is
    // told apart by device and inode alone, which never change.
    const int rc = ref.path != nullptr
                       ? ::statx(AT_FDCWD, ref.path, ref.follow ? 0 : AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_CTIME, &sx)
                       : ::statx(ref.fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_INO, &sx);
    if (rc != 0)
        return -1;
    *key = StatusKey{makedev(sx.stx_dev_major, sx.stx_dev_minor), static_cast<ino_t>(sx.stx_ino),
                     timespec{sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec}};
    return 0;
}

bool onKnownVolume(const FileRef& ref) {
    if (!statusScopeActive())
        return false;
    const int saved = errno;
    StatusKey key;
    const bool known = refKey(ref, &key) == 0 && isNotedVolumeDevice(key.dev);
    errno = saved;
    return known;
}

namespace {

// A reply that starts with kStatusMagic, asked for under `name`.
template <typename Reply>
bool askReply(const FileRef& ref, const char* name, Reply* out) {
    Reply reply;
    const ssize_t n = refGetxattr(ref, name, &reply, sizeof reply);
    if (n < 0) {
        if (isNoAttributeErrno(errno) || errno == EOPNOTSUPP)
            errno = ENOTSUP;
        return false;
    }
    if (static_cast<std::size_t>(n) != sizeof reply ||
        std::memcmp(reply.magic, protocol::kStatusMagic, sizeof reply.magic) != 0) {
        errno = ENOTSUP;
        return false;
    }
    *out = reply;
    return true;
}

bool askStatus(const FileRef& ref, protocol::StatusReply* out) {
    return askReply(ref, protocol::kStatusName, out);
}

// Through a descriptor of a file the volume serves, asked without the
// kernel's access check, which costs a request of its own whenever the
// kernel no longer trusts the file's attributes. Only on the volume: another
// file system could give the same ioctl number a meaning of its own.
bool askStatusByHandle(const FileRef& ref, const StatusKey& key, protocol::StatusReply* out) {
    if (ref.path == nullptr && isNotedVolumeDevice(key.dev)) {
        protocol::StatusReply reply;
        if (::ioctl(ref.fd, protocol::kStatusIoctl, &reply) == 0 &&
            std::memcmp(reply.magic, protocol::kStatusMagic, sizeof reply.magic) == 0) {
            *out = reply;
            return true;
        }
        // A descriptor not open for reading (O_PATH included) is asked as
        // any other.
    }
    return askStatus(ref, out);
}

}  // namespace

bool queryLookupStatus(const FileRef& ref, protocol::LookupStatusReply* out) {
    return askReply(ref, protocol::kLookupStatusName, out);
}

bool queryStatus(const FileRef& ref, protocol::StatusReply* out) {
    if (!statusScopeActive())
        return askStatus(ref, out);
    StatusKey key;
    if (refKey(ref, &key) != 0)
        return false;
    return queryStatusOf(ref, key, out);
}

bool queryStatusOf(const FileRef& ref, const StatusKey& key, protocol::StatusReply* out) {
    if (statusScopeActive() && findStatus(key, ref.path == nullptr, out))
        return true;
    if (!askStatusByHandle(ref, key, out))
        return false;
    if (!statusScopeActive())
        return true;
    noteVolumeDevice(key.dev);
    // A name may have come to lead to another file between the key and the
    // answer: the answer is kept only if the name still leads to the key.
    StatusKey now;
    if (ref.path != nullptr && (refKey(ref, &now) != 0 || now.dev != key.dev || now.ino != key.ino ||
                                now.ctime.tv_sec != key.ctime.tv_sec || now.ctime.tv_nsec != key.ctime.tv_nsec)) {
        return true;
    }
    keepStatus(key, *out);
    return true;
}

bool isVolumeDevice(dev_t dev, std::string* root) {
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    const std::string wanted = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    while (std::getline(in, line)) {
        // id parent major:minor root mountpoint options [optional...] - fstype source superoptions
        std::istringstream fields(line);
        std::string id, parent, devno, mountRoot, mountPoint;
        fields >> id >> parent >> devno >> mountRoot >> mountPoint;
        if (devno != wanted)
            continue;
        std::string word;
        while (fields >> word && word != "-") {
        }
        std::string fstype;
        fields >> fstype;
        if (fstype != protocol::kFilesystemType || mountRoot != "/")
            continue;
        if (root != nullptr)
            *root = unescapeMountField(mountPoint);
        return true;
    }
    return false;
}

namespace {

// Where the volume on a device is mounted, as mountinfo last said: a run
// opens the forks of thousands of files on one volume, and mountinfo would
// be read and parsed whole for each. It is used only for a device this
// thread's status scope has seen answer as a volume, and a token opened
// through it must lead to that device; so a stale entry (the volume moved,
// or its device number given to another mount) costs one fresh look.
struct KnownRoot {
    std::mutex mutex;
    dev_t dev = 0;
    std::string root;  // empty: none known
};

KnownRoot& knownRoot() {
    static KnownRoot known;
    return known;
}

bool rememberedRoot(dev_t dev, std::string* root) {
    KnownRoot& known = knownRoot();
    const std::lock_guard lock(known.mutex);
    if (known.root.empty() || known.dev != dev)
        return false;
    *root = known.root;
    return true;
}

void rememberRoot(dev_t dev, const std::string& root) {
    KnownRoot& known = knownRoot();
    const std::lock_guard lock(known.mutex);
    known.dev = dev;
    known.root = root;
}

// The fork entry named by `token` below `root`, if it is on `dev`. The
// device is read without asking the file system (AT_STATX_DONT_SYNC): the
// mount it belongs to is known without a request.
int openToken(const std::string& root, const char* token, int flags, dev_t dev) {
    const std::string tokenPath = root + "/" + std::string(protocol::kTokenPrefix) + token;
    const int fd = ::open(tokenPath.c_str(), flags);
    if (fd < 0)
        return -1;
    struct statx sx {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, 0, &sx) != 0 ||
        makedev(sx.stx_dev_major, sx.stx_dev_minor) != dev) {
        ::close(fd);
        errno = ENOENT;
        return -1;
    }
    return fd;
}

}  // namespace

int openFork(const FileRef& ref, int flags) {
    struct stat st {};
    if (refStat(ref, &st) != 0)
        return -1;
    std::string root;
    const bool remembered = isNotedVolumeDevice(st.st_dev) && rememberedRoot(st.st_dev, &root);
    if (!remembered) {
        if (!isVolumeDevice(st.st_dev, &root)) {
            errno = ENOTSUP;
            return -1;
        }
        rememberRoot(st.st_dev, root);
    }
    const int access = flags & O_ACCMODE;
    char token[protocol::kTokenLength + 1] = {};
    if (access == O_RDONLY) {
        const ssize_t n = refGetxattr(ref, protocol::kForkReadName, token, protocol::kTokenLength);
        if (n < 0) {
            if (errno == ERANGE)
                errno = EIO;
            return -1;
        }
        if (static_cast<std::size_t>(n) != protocol::kTokenLength) {
            errno = EIO;
            return -1;
        }
    } else {
        unsigned char random[protocol::kTokenLength / 2];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
            return -1;
        static constexpr char kHex[] = "0123456789abcdef";
        for (std::size_t i = 0; i < sizeof random; ++i) {
            token[2 * i] = kHex[random[i] >> 4];
            token[2 * i + 1] = kHex[random[i] & 0xf];
        }
        if (refSetxattr(ref, protocol::kForkWriteName, token, protocol::kTokenLength, 0) != 0)
            return -1;
    }
    const int openFlags = (flags & ~(O_CREAT | O_EXCL | O_NOFOLLOW | O_DIRECTORY)) | O_CLOEXEC;
    const int fd = openToken(root, token, openFlags, st.st_dev);
    if (fd >= 0 || !remembered)
        return fd;
    // The token is still unused: look the mount up afresh and try once more.
    const int error = errno;
    std::string fresh;
    if (!isVolumeDevice(st.st_dev, &fresh)) {
        errno = ENOTSUP;
        return -1;
    }
    rememberRoot(st.st_dev, fresh);
    if (fresh == root) {
        errno = error;
        return -1;
    }
    return openToken(fresh, token, openFlags, st.st_dev);
}

}  // namespace tolvane::platform::detail
