#include "volume/MetaStore.h"

#include "platform/VolumeProtocol.h"
#include "volume/FileCopy.h"
#include "volume/Crc32c.h"
#include "volume/ForkFile.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace tolvane::volume {
namespace {

constexpr std::size_t kIdLength = 32;

// A record that fits is kept in an attribute of its sidecar file, not in its
// bytes. Replacing a sidecar is a rename over the old one; for a file with
// unwritten data ext4 (auto_da_alloc) first writes that data out, which costs
// milliseconds on every update. An attribute is journalled metadata: it
// reaches the disk with the rename, no later, so a crash still leaves the old
// record or the new one whole. Larger records (and file systems that refuse
// the attribute) keep the bytes; load() reads either form.
constexpr const char* kRecordAttribute = "user.com.quillhart.tolvane.volume.record";
constexpr std::size_t kMaxAttributeRecord = 3072;  // fits one ext4 attribute block

std::string randomHex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    for (std::size_t done = 0; done < bytes;) {
        const ssize_t n = ::getrandom(raw.data() + done, bytes - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno();
        }
        done += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (const char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xf]);
    }
    return out;
}

// Opens `name` in a folder of the private folder, which only the volume
// writes, yet anyone with access to the backing directory may change: only
// a regular file is ever used, and nothing else may make the open wait or
// act. A FIFO would block the open until a writer comes (and with it every
// request that waits for this one), a device could act on the open, a link
// could lead anywhere. Fails with ENOENT when there is nothing, EIO when
// there is something else than a regular file: damage, as a record that
// does not decode.
int openRegularAt(int dirFd, const char* name, int flags) {
    const int fd = ::openat(dirFd, name, flags | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A link (ELOOP), a socket (ENXIO), a folder opened for writing
        // (EISDIR): told apart from a failure to read a regular file.
        const int error = errno;
        struct stat st {};
        errno = error != ENOENT && ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)
                    ? EIO
                    : error;
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EIO;
        return -1;
    }
    // Without the flag again: a regular file ignores it, a backing file
    // system that a program serves need not.
    if (::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// A part of the private folder that cannot be used: named, with what stands
// there, when it is something else than the volume keeps there.
[[noreturn]] void refusePart(int parentFd, const char* name, const std::string& shown, bool folder, int error) {
    struct stat st {};
    if (::fstatat(parentFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))) {
        throw PrivateFolderDamage{
            shown, std::string("is ") + kindOfFile(st.st_mode) + ", not a " + (folder ? "folder" : "regular file")};
    }
    throwErrno(error);
}

UniqueFd openSubfolder(int parentFd, const char* name, const std::string& shown) {
    if (::mkdirat(parentFd, name, 0700) != 0 && errno != EEXIST)
        refusePart(parentFd, name, shown, true, errno);
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        refusePart(parentFd, name, shown, true, errno);
    return UniqueFd(fd);
}

void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno();
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void removeAllIn(int dirFd) {
    const int dupFd = ::dup(dirFd);
    if (dupFd < 0)
        return;
    DIR* dir = ::fdopendir(dupFd);
    if (dir == nullptr) {
        ::close(dupFd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

// The whole content of `fd` from its start, whatever its offset.
std::string readAll(int fd, std::size_t limit) {
    std::string out;
    char buffer[65536];
    for (off_t offset = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throwErrno();
        }
        if (n == 0)
            return out;
        if (out.size() + static_cast<std::size_t>(n) > limit)
            throwErrno(EFBIG);
        out.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
}

std::string fmtGroup(std::uint64_t group) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, group >>= 4)
        out[static_cast<std::size_t>(i)] = kHex[group & 0xf];
    return out;
}

#if defined(__x86_64__) || defined(__aarch64__)
// This process's descriptor folder, opened on first use and shared by every
// store. An open "/proc/self/fd" keeps naming the process that opened it, not
// the one reading through it: the volume makes its store and then forks into
// the background, and the parent exits, so a folder opened before the fork
// leads nowhere. The child of a fork therefore drops the folder it inherited
// and opens its own when it first needs it.
constexpr int kProcFdUnopened = -1;
constexpr int kProcFdMissing = -2;  // no /proc here
std::atomic<int> procFdFolderFd{kProcFdUnopened};

void forgetProcFdFolder() {
    // Only the forking thread runs in the child: nothing else reads it now.
    const int fd = procFdFolderFd.exchange(kProcFdUnopened);
    if (fd >= 0)
        ::close(fd);
}

// The folder, or a negative value when there is none.
int procFdFolder() {
    const int fd = procFdFolderFd.load(std::memory_order_acquire);
    if (fd != kProcFdUnopened)
        return fd;
    static const bool forgottenOnFork = ::pthread_atfork(nullptr, nullptr, forgetProcFdFolder) == 0;
    if (!forgottenOnFork)
        return kProcFdMissing;
    int opened = ::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0)
        opened = kProcFdMissing;
    int expected = kProcFdUnopened;
    if (procFdFolderFd.compare_exchange_strong(expected, opened, std::memory_order_acq_rel))
        return opened;
    if (opened >= 0)
        ::close(opened);
    return expected;
}
#endif

}  // namespace

const char* kindOfFile(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFIFO: return "a FIFO";
    case S_IFSOCK: return "a socket";
    case S_IFLNK: return "a symbolic link";
    case S_IFDIR: return "a folder";
    case S_IFCHR:
    case S_IFBLK: return "a device";
    case S_IFREG: return "a regular file";
    default: return "a special file";
    }
}

MetaStore::MetaStore(int backingRootFd) {
    const std::string name(platform::protocol::kReservedPrefix);
    m_privateFd = openSubfolder(backingRootFd, name.c_str(), name);
    struct stat privateStat {};
    if (::fstat(m_privateFd.get(), &privateStat) != 0)
        throwErrno();
    m_origin = static_cast<std::uint64_t>(privateStat.st_ino);
    rlimit limit{};
    const rlim_t soft = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
    m_heldBudget = static_cast<std::size_t>(soft / 8);
    m_lockFd = UniqueFd(openRegularAt(m_privateFd.get(), "lock", O_RDWR | O_CREAT));
    if (!m_lockFd.isValid())
        refusePart(m_privateFd.get(), "lock", name + "/lock", false, errno);
    if (::flock(m_lockFd.get(), LOCK_EX | LOCK_NB) != 0)
        throwErrno(errno == EWOULDBLOCK ? EBUSY : errno);
    const auto subfolder = [&](const char* folder) {
        return openSubfolder(m_privateFd.get(), folder, name + "/" + folder);
    };
    m_metaFd = subfolder("meta");
    m_forksFd = subfolder("forks");
    m_clonesFd = subfolder("clones");
    m_pendingFd = subfolder("pending");
    m_tmpFd = subfolder("tmp");
    // Leftovers of writes that a killed volume never renamed into place.
    removeAllIn(m_tmpFd.get());
    // One made ahead per folder covers a run that makes one file at a time.
    m_spares = std::make_unique<SpareFiles>(std::vector<int>{m_tmpFd.get(), m_metaFd.get(), m_forksFd.get()}, 1);
}

MetaStore::MetaStore(int backingRootFd, ReadOnly) {
    const std::string name(platform::protocol::kReservedPrefix);
    m_privateFd = UniqueFd(::openat(backingRootFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!m_privateFd.isValid()) {
        // Something else in its place holds no record either (and no volume
        // can start on it).
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP)
            return;
        throwErrno();
    }
    struct stat privateStat {};
    if (::fstat(m_privateFd.get(), &privateStat) != 0)
        throwErrno();
    m_origin = static_cast<std::uint64_t>(privateStat.st_ino);
    // No lock file: no volume ever served the folder. Nor can one while
    // something else stands in its place (a volume refuses to start), which
    // the check names.
    m_lockFd = UniqueFd(openRegularAt(m_privateFd.get(), "lock", O_RDONLY));
    if (m_lockFd.isValid() && ::flock(m_lockFd.get(), LOCK_SH | LOCK_NB) != 0)
        throwErrno(errno == EWOULDBLOCK ? EBUSY : errno);
    const auto openExisting = [&](const char* folder) {
        return UniqueFd(::openat(m_privateFd.get(), folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    };
    m_metaFd = openExisting("meta");
    m_forksFd = openExisting("forks");
    m_clonesFd = openExisting("clones");
    m_pendingFd = openExisting("pending");
}

ssize_t MetaStore::readIdAttribute(int fd, char* buffer, std::size_t size) const {
#if defined(__x86_64__) || defined(__aarch64__)
    // getxattrat (Linux 6.13) resolves the one name below the open
    // /proc/self/fd instead of the whole /proc path: the same magic link, half
    // the cost, on every lookup.
    constexpr long kGetxattrat = 464;
    static std::atomic<bool> missing{false};
    const int folder = missing.load(std::memory_order_relaxed) ? kProcFdMissing : procFdFolder();
    if (folder >= 0) {
        struct {
            std::uint64_t value;
            std::uint32_t size;
            std::uint32_t flags;
        } args{reinterpret_cast<std::uintptr_t>(buffer), static_cast<std::uint32_t>(size), 0};
        const std::string name = std::to_string(fd);
        const long n = ::syscall(kGetxattrat, folder, name.c_str(), 0, kIdAttribute, &args, sizeof args);
        if (n >= 0 || errno != ENOSYS)
            return static_cast<ssize_t>(n);
        missing.store(true, std::memory_order_relaxed);
    }
#endif
    return ::getxattr(procPath(fd).c_str(), kIdAttribute, buffer, size);
}

std::string MetaStore::readId(int fd) const {
    char buffer[kIdLength + 1] = {};
    const ssize_t n = readIdAttribute(fd, buffer, sizeof buffer);
    if (n != static_cast<ssize_t>(kIdLength))
        return {};
    std::string id(buffer, kIdLength);
    return isValidId(id) ? id : std::string();
}

std::string MetaStore::readIdAt(int dirFd, const char* name) const {
    char buffer[kIdLength + 1] = {};
    ssize_t n = -1;
#if defined(__x86_64__) || defined(__aarch64__)
    constexpr long kGetxattrat = 464;
    static std::atomic<bool> missing{false};
    if (!missing.load(std::memory_order_relaxed)) {
        struct {
            std::uint64_t value;
            std::uint32_t size;
            std::uint32_t flags;
        } args{reinterpret_cast<std::uintptr_t>(buffer), static_cast<std::uint32_t>(sizeof buffer), 0};
        n = ::syscall(kGetxattrat, dirFd, name, AT_SYMLINK_NOFOLLOW, kIdAttribute, &args, sizeof args);
        if (n < 0 && errno == ENOSYS)
            missing.store(true, std::memory_order_relaxed);
    }
    if (missing.load(std::memory_order_relaxed))
#endif
    {
        const UniqueFd fd(::openat(dirFd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!fd.isValid())
            return {};
        n = readIdAttribute(fd.get(), buffer, sizeof buffer);
    }
    if (n != static_cast<ssize_t>(kIdLength))
        return {};
    std::string id(buffer, kIdLength);
    return isValidId(id) ? id : std::string();
}

std::string MetaStore::readIdOpen(int fd) const {
    char buffer[kIdLength + 1] = {};
    const ssize_t n = ::fgetxattr(fd, kIdAttribute, buffer, sizeof buffer);
    if (n != static_cast<ssize_t>(kIdLength))
        return {};
    std::string id(buffer, kIdLength);
    return isValidId(id) ? id : std::string();
}

void MetaStore::writeIdOpen(int fd, const std::string& id) const {
    if (::fsetxattr(fd, kIdAttribute, id.data(), id.size(), 0) != 0)
        throwErrno(errno == ENOTSUP ? EPERM : errno);
}

void MetaStore::writeId(int fd, const std::string& id) const {
    if (::setxattr(procPath(fd).c_str(), kIdAttribute, id.data(), id.size(), 0) != 0) {
        throwErrno(errno == ENOTSUP ? EPERM : errno);
    }
}

std::string MetaStore::newId() {
    return randomHex(kIdLength / 2);
}

std::uint64_t MetaStore::newCloneGroup() {
    std::uint64_t group = 0;
    while (group == 0) {
        if (::getrandom(&group, sizeof group, 0) != static_cast<ssize_t>(sizeof group))
            throwErrno();
    }
    return group;
}

bool MetaStore::isValidId(std::string_view id) {
    return id.size() == kIdLength &&
           std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

MetaStore::RecordFile MetaStore::hold(UniqueFd fd) const {
    if (!fd.isValid())
        return {};
    std::size_t held = m_held->load(std::memory_order_relaxed);
    do {
        if (held >= m_heldBudget)
            return {};
    } while (!m_held->compare_exchange_weak(held, held + 1, std::memory_order_relaxed));
    // The count lives as long as the last file held, which may outlive the store.
    const std::shared_ptr<std::atomic<std::size_t>> count = m_held;
    try {
        return RecordFile(new UniqueFd(std::move(fd)), [count](const UniqueFd* file) {
            delete file;
            count->fetch_sub(1, std::memory_order_relaxed);
        });
    } catch (...) {
        count->fetch_sub(1, std::memory_order_relaxed);
        throw;
    }
}

std::optional<MetaRecord> MetaStore::load(const std::string& id, RecordFile* file) const {
    if (!isValidId(id))
        return std::nullopt;
    UniqueFd opened;
    int fd = -1;
    if (file != nullptr && *file) {
        fd = (*file)->get();
    } else {
        opened = UniqueFd(openRegularAt(m_metaFd.get(), id.c_str(), O_RDONLY));
        if (!opened.isValid())
            return std::nullopt;
        fd = opened.get();
    }
    std::optional<MetaRecord> record;
    char held[kMaxAttributeRecord];
    const ssize_t n = ::fgetxattr(fd, kRecordAttribute, held, sizeof held);
    if (n >= 0) {
        record = decodeRecord(std::string_view(held, static_cast<std::size_t>(n)));
    } else {
        try {
            record = decodeRecord(readAll(fd, 64u << 20));
        } catch (const SysError&) {
            return std::nullopt;
        }
    }
    if (record && opened.isValid() && file != nullptr)
        *file = hold(std::move(opened));
    return record;
}

void MetaStore::replaceAtomically(int dirFd, const std::string& name, std::string_view bytes, const char* attribute,
                                  RecordFile* file) const {
    const std::string tmpName = name + "." + randomHex(8);
    // Readable: a file kept as the record's is read back through.
    UniqueFd fd =
        checkedFd(::openat(m_tmpFd.get(), tmpName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    try {
        const bool held = attribute != nullptr && ::fsetxattr(fd.get(), attribute, bytes.data(), bytes.size(), 0) == 0;
        if (!held)
            writeAll(fd.get(), bytes);
        if (file == nullptr && ::close(fd.release()) != 0)
            throwErrno();
        if (::renameat(m_tmpFd.get(), tmpName.c_str(), dirFd, name.c_str()) != 0)
            throwErrno();
        if (file != nullptr)
            *file = hold(std::move(fd));
    } catch (...) {
        ::unlinkat(m_tmpFd.get(), tmpName.c_str(), 0);
        throw;
    }
}

bool MetaStore::linkNew(int dirFd, const std::string& name, std::string_view bytes, const char* attribute,
                        RecordFile* file) const {
    // A record's or fork's times are never shown: one made ahead will do, as
    // it was made.
    UniqueFd fd = m_spares->take(dirFd, SpareFiles::Times::AsMade);
    if (!fd) {
        const int unnamed = ::openat(dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (unnamed < 0) {
            if (errno == EOPNOTSUPP || errno == EISDIR)
                return false;
            throwErrno();
        }
        fd = UniqueFd(unnamed);
    }
    const bool held = attribute != nullptr && ::fsetxattr(fd.get(), attribute, bytes.data(), bytes.size(), 0) == 0;
    if (!held)
        writeAll(fd.get(), bytes);
    if (::linkat(AT_FDCWD, procPath(fd.get()).c_str(), dirFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        if (file != nullptr)
            *file = hold(std::move(fd));
        return true;
    }
    // EEXIST: replaced instead; ENOENT: no /proc to link through.
    if (errno == EEXIST || errno == ENOENT)
        return false;
    throwErrno();
}

void MetaStore::writeWhole(int dirFd, const std::string& name, std::string_view bytes, const char* attribute) const {
    // A new file costs no name aside and no rename.
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT &&
        linkNew(dirFd, name, bytes, attribute)) {
        return;
    }
    replaceAtomically(dirFd, name, bytes, attribute);
}

MetaStore::InPlace MetaStore::replaceInPlace(const std::string& id, std::string_view bytes, RecordFile* file) const {
    if (file != nullptr && *file) {
        const int fd = (*file)->get();
        if (bytes.size() <= kMaxAttributeRecord &&
            ::fsetxattr(fd, kRecordAttribute, bytes.data(), bytes.size(), 0) == 0)
            return InPlace::Done;
        // Written aside instead: only while the held file is still the record.
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            throwErrno();
        return st.st_nlink == 0 ? InPlace::Missing : InPlace::Refused;
    }
    if (bytes.size() > kMaxAttributeRecord) {
        struct stat st {};
        if (::fstatat(m_metaFd.get(), id.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            return InPlace::Refused;
        if (errno == ENOENT)
            return InPlace::Missing;
        throwErrno();
    }
    UniqueFd fd(openRegularAt(m_metaFd.get(), id.c_str(), O_RDONLY));
    if (!fd.isValid()) {
        if (errno == ENOENT)
            return InPlace::Missing;
        // Something else in its place: replaced whole by a new record.
        if (errno == EIO)
            return InPlace::Refused;
        throwErrno();
    }
    // The attribute wins over bytes a larger earlier record left in the
    // file (load() reads it first). A file system that refuses it (no room
    // for the attribute) gets a new file with the bytes.
    if (::fsetxattr(fd.get(), kRecordAttribute, bytes.data(), bytes.size(), 0) != 0)
        return InPlace::Refused;
    if (file != nullptr)
        *file = hold(std::move(fd));
    return InPlace::Done;
}

bool MetaStore::storeRecord(const std::string& id, const MetaRecord& record, bool create, RecordFile* file) const {
    if (!isValidId(id))
        throwErrno(EINVAL);
    const std::string bytes = encodeRecord(record);
    const char* attribute = bytes.size() <= kMaxAttributeRecord ? kRecordAttribute : nullptr;
    switch (replaceInPlace(id, bytes, file)) {
    case InPlace::Done: return true;
    case InPlace::Missing:
        // A held file without a name: its record went with its file's last
        // link, and is not made again.
        if (!create || (file != nullptr && *file))
            return false;
        if (linkNew(m_metaFd.get(), id, bytes, attribute, file))
            return true;
        break;
    case InPlace::Refused: break;
    }
    // A removal between the check and the rename would leave a record that
    // no file carries the id of: unused, never wrong.
    replaceAtomically(m_metaFd.get(), id, bytes, attribute, file);
    return true;
}

void MetaStore::save(const std::string& id, const MetaRecord& record, RecordFile* file) const {
    (void)storeRecord(id, record, true, file);
}

void MetaStore::saveNew(const std::string& id, const MetaRecord& record, RecordFile* file) const {
    if (!isValidId(id))
        throwErrno(EINVAL);
    const std::string bytes = encodeRecord(record);
    const char* attribute = bytes.size() <= kMaxAttributeRecord ? kRecordAttribute : nullptr;
    if (!linkNew(m_metaFd.get(), id, bytes, attribute, file))
        replaceAtomically(m_metaFd.get(), id, bytes, attribute, file);
}

bool MetaStore::replace(const std::string& id, const MetaRecord& record, RecordFile* file) const {
    return storeRecord(id, record, false, file);
}

MetaStore::SyncTargets MetaStore::syncTargets(const std::string& id) const {
    return syncTargets(id, RecordFile(), true);
}

MetaStore::SyncTargets MetaStore::syncTargets(const std::string& id, const RecordFile& record, bool hasFork) const {
    if (!isValidId(id))
        throwErrno(EINVAL);
    SyncTargets targets;
    const auto openIfPresent = [&](int dirFd) {
        UniqueFd fd(openRegularAt(dirFd, id.c_str(), O_RDONLY));
        if (!fd.isValid()) {
            if (errno == ENOENT)
                return;
            throwErrno();
        }
        targets.files.push_back(std::make_shared<const UniqueFd>(std::move(fd)));
        targets.folders.push_back(dirFd);
    };
    if (record) {
        targets.files.push_back(record);
        targets.folders.push_back(m_metaFd.get());
    } else {
        openIfPresent(m_metaFd.get());
    }
    if (hasFork)
        openIfPresent(m_forksFd.get());
    return targets;
}

bool MetaStore::hasRecord(const std::string& id) const {
    struct stat st {};
    return isValidId(id) && ::fstatat(m_metaFd.get(), id.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

void MetaStore::remove(const std::string& id) const {
    if (!isValidId(id))
        return;
    // The fork first: a stop in between leaves a record, which tells whose
    // it was, never a fork that nothing tells.
    ::unlinkat(m_forksFd.get(), id.c_str(), 0);
    ::unlinkat(m_metaFd.get(), id.c_str(), 0);
}

UniqueFd MetaStore::openFork(const std::string& id, int flags) const {
    if (!isValidId(id))
        throwErrno(EINVAL);
    return checkedFd(openRegularAt(m_forksFd.get(), id.c_str(), flags));
}

UniqueFd MetaStore::openForkIfPresent(const std::string& id) const {
    if (!isValidId(id)) {
        errno = EINVAL;
        return UniqueFd();
    }
    return UniqueFd(openRegularAt(m_forksFd.get(), id.c_str(), O_RDONLY));
}

bool MetaStore::statFork(const std::string& id, struct stat* st) const {
    return isValidId(id) && ::fstatat(m_forksFd.get(), id.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(st->st_mode);
}

blkcnt_t MetaStore::recordBlocks(const std::string& id, const RecordFile& file, std::size_t pendingBytes) const {
    struct stat st {};
    const bool found =
        (file && ::fstat(file->get(), &st) == 0 && st.st_nlink > 0) ||
        (isValidId(id) && ::fstatat(m_metaFd.get(), id.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode));
    if (!found)
        return 0;
    blkcnt_t blocks = st.st_blocks;
    if (pendingBytes > kMaxAttributeRecord) {
        const auto unit = static_cast<std::size_t>(std::max<blksize_t>(st.st_blksize, 512));
        const auto inData = static_cast<blkcnt_t>((pendingBytes + unit - 1) / unit * (unit / 512));
        blocks = std::max(blocks, inData);
    }
    return blocks;
}

std::optional<std::uint64_t> MetaStore::forkSize(const std::string& id) const {
    ForkLength unknown;
    return forkSize(id, unknown);
}

namespace {

bool sameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool stillHolds(const MetaStore::ForkLength& seen, const struct stat& st) {
    return seen.known && S_ISREG(st.st_mode) && st.st_dev == seen.dev && st.st_ino == seen.ino &&
           st.st_size == seen.fileSize && sameTime(st.st_mtim, seen.mtime) && sameTime(st.st_ctim, seen.ctime);
}

}  // namespace

std::optional<std::uint64_t> MetaStore::forkSize(const std::string& id, ForkLength& seen) const {
    struct stat st {};
    if (seen.known && isValidId(id) && ::fstatat(m_forksFd.get(), id.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        stillHolds(seen, st)) {
        return seen.length;
    }
    seen.known = false;
    const UniqueFd fd = openForkIfPresent(id);
    if (!fd.isValid() && errno == EIO)
        throwErrno();
    // Stated through the descriptor the seal is read from, so that the
    // length is kept with the file it came from, whatever the name leads
    // to meanwhile.
    if (!fd.isValid() || ::fstat(fd.get(), &st) != 0)
        return std::nullopt;
    const std::uint64_t length = ForkFile::contentSize(fd.get(), static_cast<std::uint64_t>(st.st_size));
    seen = ForkLength{true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, length};
    return length;
}

void MetaStore::writeFork(const std::string& id, std::string_view bytes, bool mayExist) const {
    if (!isValidId(id))
        throwErrno(EINVAL);
    std::string sealed;
    sealed.reserve(bytes.size() + bytes.size() / 1024 + 64);
    sealed.append(bytes);
    sealed += ForkFile::sealOf(bytes);
    // No fork to replace: linked new (over one there after all, written aside).
    if (!mayExist && linkNew(m_forksFd.get(), id, sealed))
        return;
    writeWhole(m_forksFd.get(), id, sealed);
}

void MetaStore::copyFork(const std::string& from, const std::string& to) const {
    const UniqueFd in = openFork(from, O_RDONLY);
    const std::string tmpName = to + "." + randomHex(8);
    UniqueFd out =
        checkedFd(::openat(m_tmpFd.get(), tmpName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    try {
        copyAll(in.get(), out.get());
        if (::close(out.release()) != 0)
            throwErrno();
        if (::renameat(m_tmpFd.get(), tmpName.c_str(), m_forksFd.get(), to.c_str()) != 0)
            throwErrno();
    } catch (...) {
        ::unlinkat(m_tmpFd.get(), tmpName.c_str(), 0);
        throw;
    }
}

void MetaStore::removeFork(const std::string& id) const {
    if (isValidId(id))
        ::unlinkat(m_forksFd.get(), id.c_str(), 0);
}

std::string MetaStore::readForkBytes(const std::string& id, std::size_t limit, bool sealed) const {
    const auto fork = ForkFile::open(openFork(id, O_RDONLY), sealed);
    if (!fork)
        throwErrno(EIO);
    if (fork->size() > limit)
        throwErrno(EFBIG);
    std::string out(static_cast<std::size_t>(fork->size()), '\0');
    if (!fork->read(std::as_writable_bytes(std::span(out.data(), out.size())), 0))
        throwErrno(EIO);
    return out;
}

namespace {

std::vector<std::string> idsIn(int dirFd, bool (*isValid)(std::string_view)) {
    std::vector<std::string> ids;
    const int dupFd = dirFd >= 0 ? ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    if (dupFd < 0)
        return ids;
    DIR* dir = ::fdopendir(dupFd);
    if (dir == nullptr) {
        ::close(dupFd);
        throwErrno();
    }
    errno = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (isValid(entry->d_name))
            ids.emplace_back(entry->d_name);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0)
        throwErrno(error);
    return ids;
}

}  // namespace

std::vector<std::string> MetaStore::recordIds() const {
    return idsIn(m_metaFd.get(), &MetaStore::isValidId);
}

std::vector<std::string> MetaStore::forkIds() const {
    return idsIn(m_forksFd.get(), &MetaStore::isValidId);
}

UniqueFd MetaStore::createTemporary() const {
    const int unnamed = ::openat(m_tmpFd.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (unnamed >= 0)
        return UniqueFd(unnamed);
    if (errno != EOPNOTSUPP && errno != EISDIR)
        throwErrno();
    // A backing file system without O_TMPFILE: a named file, unlinked at once.
    const std::string name = "anonymous." + randomHex(8);
    UniqueFd fd =
        checkedFd(::openat(m_tmpFd.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    ::unlinkat(m_tmpFd.get(), name.c_str(), 0);
    return fd;
}

UniqueFd MetaStore::createTemporaryAhead() const {
    if (UniqueFd spare = m_spares->take(m_tmpFd.get()))
        return spare;
    return createTemporary();
}

UniqueFd MetaStore::createForkDraft(const std::string& id, bool keepContent, bool sealed, std::string* name) const {
    if (!isValidId(id))
        throwErrno(EINVAL);
    name->clear();
    // Made ahead where one is ready: a new inode costs about a millisecond
    // on a busy backing file system, and the writer waits for its draft.
    UniqueFd fd = m_spares->take(m_forksFd.get());
    if (!fd.isValid()) {
        fd = UniqueFd(::openat(m_forksFd.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
        if (!fd.isValid() && errno != EOPNOTSUPP && errno != EISDIR)
            throwErrno();
    }
    if (!fd.isValid()) {
        *name = "fork." + id + "." + randomHex(8);
        fd =
            checkedFd(::openat(m_tmpFd.get(), name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    }
    try {
        if (keepContent) {
            // The draft takes the fork's own bytes, proven: its seal is made
            // anew at the commit.
            UniqueFd current = openForkIfPresent(id);
            if (!current.isValid() && errno != ENOENT)
                throwErrno();
            if (current.isValid()) {
                const auto fork = ForkFile::open(std::move(current), sealed);
                if (!fork)
                    throwErrno(EIO);
                std::vector<std::byte> buffer(1u << 20);
                for (std::uint64_t at = 0; at < fork->size();) {
                    const auto length =
                        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), fork->size() - at));
                    const std::span<std::byte> piece(buffer.data(), length);
                    if (!fork->read(piece, at))
                        throwErrno(EIO);
                    writeAll(fd.get(), std::string_view(reinterpret_cast<const char*>(piece.data()), length));
                    at += length;
                }
                if (::lseek(fd.get(), 0, SEEK_SET) != 0)
                    throwErrno();
            }
        }
    } catch (...) {
        if (!name->empty())
            ::unlinkat(m_tmpFd.get(), name->c_str(), 0);
        throw;
    }
    return fd;
}

void MetaStore::commitFork(const std::string& name, int fd, const std::string& id) const {
    if (!isValidId(id))
        throwErrno(EINVAL);
    ForkFile::seal(fd);
    if (!name.empty()) {
        if (::renameat(m_tmpFd.get(), name.c_str(), m_forksFd.get(), id.c_str()) != 0)
            throwErrno();
        return;
    }
    // A new fork: its name appears with its whole content.
    const std::string path = procPath(fd);
    if (::linkat(AT_FDCWD, path.c_str(), m_forksFd.get(), id.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return;
    if (errno != EEXIST)
        throwErrno();
    // One there already: named aside, then renamed over it in one step.
    const std::string aside = "fork." + id + "." + randomHex(8);
    if (::linkat(AT_FDCWD, path.c_str(), m_tmpFd.get(), aside.c_str(), AT_SYMLINK_FOLLOW) != 0)
        throwErrno();
    if (::renameat(m_tmpFd.get(), aside.c_str(), m_forksFd.get(), id.c_str()) != 0) {
        const int error = errno;
        ::unlinkat(m_tmpFd.get(), aside.c_str(), 0);
        throwErrno(error);
    }
}

void MetaStore::addCloneMembers(std::uint64_t group, const std::vector<std::string>& ids) const {
    const std::string name = fmtGroup(group);
    std::lock_guard lock(m_cloneMutex);
    std::vector<std::string> members = cloneMembers(group);
    for (const auto& id : ids) {
        if (std::find(members.begin(), members.end(), id) == members.end())
            members.push_back(id);
    }
    std::string bytes;
    for (const auto& id : members)
        bytes += id + "\n";
    replaceAtomically(m_clonesFd.get(), name, bytes);
}

std::vector<std::string> MetaStore::cloneMembers(std::uint64_t group) const {
    try {
        if (auto list = readCloneList(fmtGroup(group)))
            return std::move(list->members);
    } catch (const SysError&) {
    }
    return {};
}

std::optional<MetaStore::CloneList> MetaStore::readCloneList(const std::string& name) const {
    const UniqueFd fd(openRegularAt(m_clonesFd.get(), name.c_str(), O_RDONLY));
    if (!fd.isValid()) {
        if (errno == ENOENT)
            return std::nullopt;
        throwErrno();
    }
    CloneList list;
    // Judged by its size before anything is read: a sparse file may claim
    // any size at no cost to whoever made it.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throwErrno();
    std::string bytes;
    if (static_cast<std::uint64_t>(st.st_size) > kMaxCloneList) {
        list.tooLarge = true;
        return list;
    }
    try {
        bytes = readAll(fd.get(), kMaxCloneList);
    } catch (const SysError& error) {
        if (error.err != EFBIG)
            throw;
        list.tooLarge = true;  // grown since it was looked at
        return list;
    }
    std::size_t start = 0;
    while (start < bytes.size()) {
        const std::size_t end = std::min(bytes.find('\n', start), bytes.size());
        std::string id = bytes.substr(start, end - start);
        if (isValidId(id)) {
            list.members.push_back(std::move(id));
        } else {
            ++list.otherLines;
        }
        start = end + 1;
    }
    return list;
}

std::vector<std::string> MetaStore::cloneListNames() const {
    return idsIn(m_clonesFd.get(), [](std::string_view name) {
        return name.size() == 16 && std::all_of(name.begin(), name.end(), [](char c) {
                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
               });
    });
}

namespace {

// A note file holds "note LENGTH CRC\n" and the note; anything else (a
// cleared one, one cut short by a kill in its write) holds no note.
constexpr std::string_view kNoteHeader = "note ";
constexpr std::string_view kNoteCleared = "cleared\n";

std::string noteBytes(std::string_view note) {
    return std::string(kNoteHeader) + std::to_string(note.size()) + " " + std::to_string(crc32c(note)) + "\n" +
           std::string(note);
}

std::string noteOf(std::string_view bytes) {
    if (!bytes.starts_with(kNoteHeader))
        return {};
    bytes.remove_prefix(kNoteHeader.size());
    std::size_t length = 0;
    std::uint32_t crc = 0;
    const char* end = bytes.data() + bytes.size();
    const auto sized = std::from_chars(bytes.data(), end, length);
    if (sized.ec != std::errc{} || sized.ptr == end || *sized.ptr != ' ')
        return {};
    const auto summed = std::from_chars(sized.ptr + 1, end, crc);
    if (summed.ec != std::errc{} || summed.ptr == end || *summed.ptr != '\n')
        return {};
    const std::string_view note(summed.ptr + 1, static_cast<std::size_t>(end - summed.ptr - 1));
    if (note.size() < length || crc32c(note.substr(0, length)) != crc)
        return {};
    return std::string(note.substr(0, length));
}

}  // namespace

int MetaStore::notePending(std::string_view note) const noexcept {
    try {
        std::unique_lock lock(m_noteMutex);
        int slot = -1;
        if (!m_freeNoteSlots.empty()) {
            slot = m_freeNoteSlots.back();
            m_freeNoteSlots.pop_back();
        } else {
            std::string name = "note." + randomHex(8);
            UniqueFd fd(
                ::openat(m_pendingFd.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (!fd.isValid())
                return -1;
            m_noteNames.reserve(m_noteSlots.size() + 1);
            m_noteSlots.reserve(m_noteSlots.size() + 1);
            m_noteNames.push_back(std::move(name));
            m_noteSlots.push_back(std::move(fd));
            slot = static_cast<int>(m_noteSlots.size() - 1);
        }
        const int fd = m_noteSlots[static_cast<std::size_t>(slot)].get();
        lock.unlock();
        const std::string bytes = noteBytes(note);
        if (::pwrite(fd, bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size()))
            return slot;
        clearPending(slot);
    } catch (...) {
    }
    return -1;
}

void MetaStore::clearPending(int slot) const noexcept {
    if (slot < 0)
        return;
    std::lock_guard lock(m_noteMutex);
    const int fd = m_noteSlots[static_cast<std::size_t>(slot)].get();
    // A note that stayed would be settled at the next start, long after the
    // names it speaks of have changed: one that cannot be cleared goes with
    // its file, and the slot is not used again.
    if (::pwrite(fd, kNoteCleared.data(), kNoteCleared.size(), 0) != static_cast<ssize_t>(kNoteCleared.size())) {
        ::unlinkat(m_pendingFd.get(), m_noteNames[static_cast<std::size_t>(slot)].c_str(), 0);
        m_noteSlots[static_cast<std::size_t>(slot)] = UniqueFd();
        return;
    }
    try {
        m_freeNoteSlots.push_back(slot);
    } catch (...) {
    }
}

std::vector<MetaStore::PendingNote> MetaStore::pendingNotes() const {
    std::vector<PendingNote> notes;
    const auto isNoteName = [](std::string_view name) { return name.starts_with("note."); };
    for (std::string& name : idsIn(m_pendingFd.get(), isNoteName)) {
        const UniqueFd fd(openRegularAt(m_pendingFd.get(), name.c_str(), O_RDONLY));
        std::string note;
        if (fd.isValid()) {
            try {
                note = noteOf(readAll(fd.get(), 4 * PATH_MAX));
            } catch (const SysError&) {
                note.clear();
            }
        }
        notes.push_back(PendingNote{std::move(name), std::move(note)});
    }
    return notes;
}

namespace {

constexpr std::string_view kAsidePrefix = "gone.";

}  // namespace

std::string MetaStore::setAside(int dirFd, const char* name, const std::string& id) const noexcept {
    try {
        if (!isValidId(id) || !m_pendingFd.isValid())
            return {};
        // Two files may carry one id (restored copies): each its own name.
        std::string aside = std::string(kAsidePrefix) + id + "." + randomHex(4);
        if (::linkat(dirFd, name, m_pendingFd.get(), aside.c_str(), 0) != 0)
            return {};
        return aside;
    } catch (...) {
        return {};
    }
}

void MetaStore::dropAside(const std::string& name) const noexcept {
    if (name.starts_with(kAsidePrefix) && name.find('/') == std::string::npos)
        ::unlinkat(m_pendingFd.get(), name.c_str(), 0);
}

std::vector<MetaStore::Aside> MetaStore::asides() const {
    std::vector<Aside> found;
    if (!m_pendingFd.isValid())
        return found;
    const auto isAsideName = [](std::string_view name) { return name.starts_with(kAsidePrefix); };
    for (std::string& name : idsIn(m_pendingFd.get(), isAsideName)) {
        std::string_view rest = std::string_view(name).substr(kAsidePrefix.size());
        const std::size_t dot = rest.rfind('.');
        std::string id(rest.substr(0, dot == std::string_view::npos ? 0 : dot));
        if (isValidId(id))
            found.push_back(Aside{std::move(name), std::move(id)});
    }
    return found;
}

UniqueFd MetaStore::openAside(const std::string& name) const {
    return UniqueFd(::openat(m_pendingFd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

void MetaStore::removePendingNote(const std::string& name) const noexcept {
    if (name.starts_with("note.") && name.find('/') == std::string::npos)
        ::unlinkat(m_pendingFd.get(), name.c_str(), 0);
}

}  // namespace tolvane::volume
