/*
 * Carries a file's owner, attributes, ACL, times, mode and flags over to the work file that is to
 * replace it, and checks that the work file takes fewer blocks. Changes go through the work file's
 * descriptor, while the original is read by path, by descriptor or from a status taken earlier. A
 * failed owner change, attribute listing or compressed flag throws; a failed attribute copy, ACL,
 * time or mode is logged and given up. Order matters: the owner goes before the mode, since a
 * chown can clear set-id bits, and the content before the times, since a write moves the
 * modification time.
 */
#include "compression/WorkFileMetadata.h"

#include "compression/FileCompressing.h"
#include "compression/FileStatusChecks.h"
#include "compression/WorkFile.h"
#include "support/Log.h"
#include "support/WriteAll.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tolvane::compression {

namespace {

using support::compressionLog;

// Strict check: besides malformed sequences it refuses overlong forms, surrogates and code points
// past U+10FFFF. Empty text is valid. namesOf drops the attribute names that fail here, so they
// are neither listed nor copied.
bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t codePoint = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 are left out because they could only start overlong forms of ASCII. Bytes C3
        // A9 give 0x03, then (0x03 << 6) | 0x29 = 0xE9.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07u;
        } else {
            return false;
        }
        // Tested before the continuation bytes are read, so a sequence cut off at the end is
        // refused and not read past. The subtraction cannot wrap, as i is below the size here.
        if (text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) {
                return false;
            }
            codePoint = (codePoint << 6) | (next & 0x3Fu);
        }
        // The lead byte alone does not rule these out: E0 80 80 decodes to 0 (overlong), ED A0 80
        // to 0xD800 (surrogate), and F4 90 80 80 to 0x110000 (too large).
        const bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
        const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
        if (overlong || surrogate || codePoint > 0x10FFFF) {
            return false;
        }
        i += length;
    }
    return true;
}

// The attributes that hold a compressed form. copyXattrsFrom skips them, so the original's values
// never land on those built for the work file; listXattrNames still reports them.
bool isCompressionName(std::string_view name) {
    return name == platform::kDecmpfsXattr || name == platform::kResourceForkXattr;
}

void logXattrFailure(std::string_view step, const std::string& name, const std::filesystem::path& path, int error) {
    compressionLog.notice("xattr copy failed (%{public}s %{public}s) for %{private}s: errno=%d", step, name, path,
                          error);
}

// Where the file's attributes are read: through a descriptor when given.
struct Source {
    // Held by reference, so the path must outlive the Source. With a descriptor given, it serves
    // only for messages and errors. The descriptor is borrowed and not closed here.
    const std::filesystem::path& file;
    int fd = -1;

    ssize_t get(const char* name, void* value, std::size_t size) const {
        return fd >= 0 ? platform::fgetxattr(fd, name, value, size, 0, 0)
                       : platform::getxattr(file.c_str(), name, value, size, 0, 0);
    }
    ssize_t list(char* names, std::size_t size, bool* namesAcl) const {
        return fd >= 0 ? platform::flistxattrNotingAcl(fd, names, size, 0, namesAcl)
                       : platform::listxattrNotingAcl(file.c_str(), names, size, 0, namesAcl);
    }
};

// Copies one attribute in two steps, asking for the size and then for the value. A failure is
// logged and the attribute left out, so one unreadable attribute does not stop the operation.
void copyOneXattr(const Source& source, const std::string& name, const WorkFile& work) {
    const std::filesystem::path& file = source.file;
    const ssize_t size = source.get(name.c_str(), nullptr, 0);
    if (size < 0) {
        logXattrFailure("getxattr size", name, file, errno);
        return;
    }
    if (size == 0) {
        // Gives the call a valid pointer although no byte is read from it.
        static constexpr char empty = 0;
        if (platform::fsetxattr(work.fd(), name.c_str(), &empty, 0, 0, 0) != 0) {
            logXattrFailure("setxattr empty", name, work.url(), errno);
        }
        return;
    }
    std::string value(static_cast<std::size_t>(size), '\0');
    const ssize_t read = source.get(name.c_str(), value.data(), value.size());
    if (read < 0) {
        logXattrFailure("getxattr value", name, file, errno);
        return;
    }
    // Writes the length the second read returned, not the first size: a value that shrank in
    // between is copied without trailing zero bytes.
    if (platform::fsetxattr(work.fd(), name.c_str(), value.data(), static_cast<std::size_t>(read), 0, 0) != 0) {
        logXattrFailure("setxattr", name, work.url(), errno);
    }
}

// The names, and whether the file may have an ACL (see copyXattrs).
std::vector<std::string> namesOf(const Source& source, bool* mayHaveAcl) {
    const std::filesystem::path& file = source.file;
    // Starts as true, so that not knowing counts as "may have an ACL". On ENOTSUP the function
    // returns before storing it, which leaves the caller's own starting value in place.
    bool namesAcl = true;
    const ssize_t size = source.list(nullptr, 0, &namesAcl);
    if (size < 0) {
        const int error = errno;
        if (error == ENOTSUP) {
            return {};
        }
        throw FileCompressionError::fromErrno(error, "listxattr size", file);
    }
    *mayHaveAcl = namesAcl;
    if (size == 0) {
        return {};
    }
    std::string buffer(static_cast<std::size_t>(size), '\0');
    const ssize_t length = source.list(buffer.data(), buffer.size(), &namesAcl);
    if (length < 0) {
        throw FileCompressionError::fromErrno(errno, "listxattr read", file);
    }
    *mayHaveAcl = namesAcl;
    buffer.resize(static_cast<std::size_t>(length));

    std::vector<std::string> names;
    std::size_t start = 0;
    // The list is names each ended by a zero byte: "a\0bc\0" gives "a" at 0 and "bc" at 2, and
    // start then reaches 5 and ends the loop. A last name without its zero byte is taken up to the
    // end of the buffer.
    while (start < buffer.size()) {
        std::size_t end = buffer.find('\0', start);
        if (end == std::string::npos) {
            end = buffer.size();
        }
        const std::string_view name(buffer.data() + start, end - start);
        if (!name.empty() && isValidUtf8(name)) {
            names.emplace_back(name);
        }
        start = end + 1;
    }
    return names;
}

bool copyXattrsFrom(const Source& source, const WorkFile& work, bool* copiedAny = nullptr) {
    bool mayHaveAcl = true;
    for (const std::string& name : namesOf(source, &mayHaveAcl)) {
        if (!isCompressionName(name)) {
            copyOneXattr(source, name, work);
            // Set once a copy was tried, whether or not it succeeded. It is never set to false
            // here, so the caller has to initialise it.
            if (copiedAny != nullptr) {
                *copiedAny = true;
            }
        }
    }
    return mayHaveAcl;
}

}  // namespace

// Runs before copyMode, which then puts back any set-id bits a chown cleared. If the status cannot
// be had, the chown is done anyway.
void copyOwner(const platform::FileStatus& original, const WorkFile& work) {
    // Most files belong to whoever compresses them, and so does the new work
    // file: a chown that changes nothing is still a round trip and a record
    // write on a volume. The work file's mode has no set-id bits yet that a
    // chown would clear, so skipping it leaves the same file.
    struct stat current {};
    if (work.createdStatus(&current) == 0 && current.st_uid == original.uid && current.st_gid == original.gid) {
        return;
    }
    if (::fchown(work.fd(), original.uid, original.gid) != 0) {
        // A replacement owned by whoever ran the operation would hand the
        // file to them: the file stays as it is.
        const int error = errno;
        compressionLog.notice("chown failed for %{private}s: errno=%d", work.url(), error);
        throw FileCompressionError::fromErrno(error, "chown", work.url());
    }
}

std::vector<std::string> listXattrNames(const std::filesystem::path& file) {
    bool mayHaveAcl = true;
    return namesOf(Source{file}, &mayHaveAcl);
}

bool copyXattrs(const std::filesystem::path& file, const WorkFile& work) {
    return copyXattrsFrom(Source{file}, work);
}

bool copyXattrs(const std::filesystem::path& file, int fileFd, const WorkFile& work, bool* copiedAny) {
    return copyXattrsFrom(Source{file, fileFd}, work, copiedAny);
}

// Reads the ACL as text by path and sets it through the work file's descriptor. Failing to set it
// is only logged.
void copyACL(const std::filesystem::path& file, const WorkFile& work) {
    std::string text(1024, '\0');
    std::size_t length = 0;
    int result = platform::aclGetFile(file.c_str(), text.data(), text.size(), &length);
    // One retry with the length just reported: a text of 3000 bytes fails in the 1024-byte buffer,
    // then gets 3001. If the ACL has grown again by then, the check below gives up.
    if (result != 0 && errno == ERANGE && length >= text.size()) {
        text.assign(length + 1, '\0');
        result = platform::aclGetFile(file.c_str(), text.data(), text.size(), &length);
    }
    if (result != 0 || length == 0 || length >= text.size()) {
        return;  // no ACL beyond the mode, or no answer: nothing to copy
    }
    text.resize(length);
    if (platform::aclSetFd(work.fd(), text.c_str()) != 0) {
        const int error = errno;
        compressionLog.notice("ACL copy failed for %{private}s: errno=%d", work.url(), error);
    }
}

// For attributes the caller supplies. Unlike the copies of the original's attributes, a failure
// here throws.
void setXattr(const char* name, std::span<const std::byte> data, const WorkFile& work) {
    if (platform::fsetxattr(work.fd(), name, data.data(), data.size(), 0, 0) != 0) {
        throw FileCompressionError::fromErrno(errno, std::string("setxattr ") + name, work.url());
    }
}

// Belongs after the last write to the work file, since a later write would move the modification
// time again.
void copyTimes(const platform::FileStatus& original, const WorkFile& work) {
    const timespec times[2] = {original.atime, original.mtime};
    if (::futimens(work.fd(), times) != 0) {
        const int error = errno;
        compressionLog.notice("utimensat failed for %{private}s: errno=%d", work.url(), error);
    }
}

// Saves a call when both times already match to the nanosecond. `workNow` has to be newer than the
// last change to the work file, or a stale match would skip a copy that is needed.
void copyTimesUnlessKept(const platform::FileStatus& original, const WorkFile& work, const struct stat& workNow) {
    const auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    if (!same(workNow.st_atim, original.atime) || !same(workNow.st_mtim, original.mtime)) {
        copyTimes(original, work);
    }
}

void copyCreationTime(const platform::FileStatus& original, const WorkFile& work) {
    (void)platform::fsetCreationTime(work.fd(), original.birthtime);
}

// The mask drops the file type and keeps the permission, set-id and sticky bits: 0100644 becomes
// 0644.
void copyMode(const platform::FileStatus& original, const WorkFile& work) {
    if (::fchmod(work.fd(), original.mode & 07777) != 0) {
        const int error = errno;
        compressionLog.notice("chmod failed for %{private}s: errno=%d", work.url(), error);
    }
}

void setFileFlags(std::uint32_t flags, const WorkFile& work) {
    if (platform::fchflags(work.fd(), flags) == 0) {
        return;
    }
    const int error = errno;
    // Without the compressed flag the others are optional, so their failure is ignored, without a
    // log line. With it, the content depends on the flag, and failure must end in a retry or an
    // exception.
    if ((flags & platform::UF_COMPRESSED) == 0) {
        return;
    }
    if (error != EPERM) {
        throw FileCompressionError::fromErrno(error, "chflags", work.url());
    }
    // Only the super-user may set the upper half; the file stays readable
    // and compressed without those flags.
    if (platform::fchflags(work.fd(), flags & platform::UF_SETTABLE) != 0) {
        throw FileCompressionError::fromErrno(errno, "chflags fallback", work.url());
    }
}

// Sends times, mode, flags and the `decmpfs` bytes in one request. False means that the work file
// was not made by the volume or that the request failed other than with ESTALE; the caller then
// has to set them one by one.
bool setMetadataAtOnce(const platform::FileStatus& original, std::uint32_t flags, const WorkFile& work,
                       const std::filesystem::path& file, std::span<const std::byte> decmpfs, struct stat* workNow) {
    if (!work.isMadeByVolume()) {
        return false;
    }
    platform::WorkFileMetadata metadata;
    metadata.atime = original.atime;
    metadata.mtime = original.mtime;
    metadata.birthtime = original.birthtime;
    metadata.mode = original.mode & 07777;
    metadata.flags = flags;
    if (platform::setWorkFileMetadata(work.fd(), metadata, decmpfs.data(), decmpfs.size(), workNow) == 0) {
        return true;
    }
    // Whatever the work file holds now was not all written by this run: its
    // replacement would be refused, and its size judged wrongly before.
    if (errno == ESTALE) {
        throw FileCompressionError(FileCompressionError::Kind::fileChangedDuringOperation, file);
    }
    return false;
}

void copyMetadataAndSetFlags(const platform::FileStatus& original, std::uint32_t flags, const WorkFile& work,
                             const std::filesystem::path& file) {
    if (setMetadataAtOnce(original, flags, work, file)) {
        return;
    }
    // The flags go last, so none of them is in force while the rest is being set. Of these four
    // calls only the last can throw.
    copyTimes(original, work);
    copyCreationTime(original, work);
    copyMode(original, work);
    setFileFlags(flags, work);
}

void writeAll(int fd, std::span<const std::byte> data, const std::filesystem::path& url) {
    if (const int error = support::writeAll(fd, data); error != 0) {
        throw FileCompressionError::fromErrno(error, "write rsrc fork", url);
    }
}

// Closing a duplicate makes file systems that report delayed write errors at close do so now,
// while work.fd() stays open for the later steps. This is no fsync: finalizeSlimtmp or the volume
// sees to the disk.
void flushWorkFile(const WorkFile& work) {
    const int duplicate = ::dup(work.fd());
    if (duplicate < 0 || ::close(duplicate) != 0) {
        throw FileCompressionError(FileCompressionError::Kind::ioError, work.url(), 0,
                                   std::string("close slimtmp: ") + std::strerror(errno));
    }
}

struct stat workFileStatus(const WorkFile& work, const std::filesystem::path& file) {
    // The kernel's record has the blocks; the volume's flags and creation
    // time are not wanted here.
    struct stat status {};
    if (::fstat(work.fd(), &status) != 0) {
        throw FileCompressionError::fromErrno(errno, "lstat slimtmp", file);
    }
    return status;
}

// For when the kernel's held status may be out of date, such as the block count after writes. The
// statx result itself is dropped; its purpose is the refresh, which the fstat in workFileStatus
// then picks up.
struct stat workFileStatusNow(const WorkFile& work, const std::filesystem::path& file) {
    // A status asked of the file system refreshes the one the kernel holds.
    struct statx asked {};
    if (::statx(work.fd(), "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_BASIC_STATS, &asked) != 0) {
        throw FileCompressionError::fromErrno(errno, "lstat slimtmp", file);
    }
    return workFileStatus(work, file);
}

std::int64_t checkSlimtmpShrank(const WorkFile& work, const platform::FileStatus& original, const FileAt& file,
                                int lock) {
    return checkSlimtmpShrank(workFileStatus(work, file.url()), original, file, lock);
}

// Returns the bytes the work file takes on disk, in 512-byte blocks: 8 blocks against the
// original's 16 give 4096. Equal counts are refused too, as nothing would be gained.
std::int64_t checkSlimtmpShrank(const struct stat& workNow, const platform::FileStatus& original,
                                const FileAt& file, int lock) {
    if (workNow.st_blocks >= original.blocks) {
        // Comes before the verdict, so that a failure it throws is reported instead of a size
        // comparison made against an outdated status.
        proveUnchangedSince(file, lock, original);
        throw FileCompressionError(FileCompressionError::Kind::compressionDidNotReduceSize, file.url());
    }
    return static_cast<std::int64_t>(workNow.st_blocks) * 512;
}

}  // namespace tolvane::compression
