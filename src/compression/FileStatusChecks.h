#pragma once
// The checks that decide whether a file may be rewritten at all, shared by
// compression, decompression and the inspector. Symbolic links are never
// followed. All block on system calls and keep no state.

#include "compression/PlaceRoot.h"
#include "platform/Platform.h"
#include "support/UniqueFd.h"

#include <cstdint>
#include <filesystem>

namespace tolvane::compression {

// The status record of a regular file with exactly one link, as lstat gives
// it. Throws FileCompressionError: fileNotFound, symbolicLink,
// notARegularFile, hardLinked (count = links), fileInUse (another program
// has it open for writing through a Brisma volume), or the mapped failure
// of step "lstat".
[[nodiscard]] platform::FileStatus lstatOrThrow(const std::filesystem::path& url);
// The same for a file reached through its folder's descriptor.
[[nodiscard]] platform::FileStatus lstatOrThrow(const FileAt& file);

// The same checks on a status record the kernel gave for a descriptor of
// the file at `url` (fstat): throws as above, the failure of fstat itself
// (`error`, when not 0) mapped as that of step "lstat".
void checkSingleRegularFile(const struct stat& status, int error, const std::filesystem::path& url);

// A read-only descriptor of the file holding an exclusive flock, so that two
// operations of this system on one file exclude each other. The caller keeps
// it open until its operation has ended, replacement included. Throws
// fileNotFound, fileInUse, or the mapped failure of step "open" or "flock".
// `extraFlags` (O_DIRECT, say) are asked for where the file system takes
// them; one that refuses them (EINVAL) gives a descriptor without.
[[nodiscard]] support::UniqueFd openAndLock(const std::filesystem::path& url, int extraFlags = 0);
// The same for a file reached through its folder's descriptor, which must
// still be the file `status` describes (else fileChangedDuringOperation):
// the content read through the lock is the content of the file examined.
// On a Brisma volume that answers another build's protocol it throws
// volumeOfAnotherBuild before anything of the file is read: no answer of
// that volume's is taken for this build's (`status` must come from this
// layer's lstat in the caller's StatusScope).
[[nodiscard]] support::UniqueFd openAndLock(const FileAt& file, const platform::FileStatus& status, int extraFlags = 0);

// Whether `now` is still the file `examined` describes, as a replacement
// requires: the same device and inode, the volume's change count, change
// time, size and modification time.
[[nodiscard]] bool unchangedSince(const platform::FileStatus& now, const platform::FileStatus& examined);

// Proves that `file`, open at `fd`, is still what `examined` (taken before
// its content was read) describes (on a volume: the same change count, as
// the volume answers now, and size), and still the file at its URL, with no
// handle left open for writing: content read in between is the file's. A
// verdict that outlives the operation (that the file does not shrink) is
// given only after it. Throws fileChangedDuringOperation for a file
// changed, gone from its URL or replaced there; fileInUse for one still
// being written, or held open for writing past a short grace (a writer that
// has just closed it may have its release on the way); the mapped failure
// of step "lstat".
void proveUnchangedSince(const FileAt& file, int fd, const platform::FileStatus& examined);

struct CloneProbeResult {
    enum class Kind {
        shared,     // value = clone reference count (2 or more), itself included
        failed,     // value = errno of the failed query
        notShared,  // a count below 2, or a volume that does not report counts
    };
    Kind kind = Kind::notShared;
    std::int64_t value = 0;

    bool operator==(const CloneProbeResult&) const = default;
};

// How many files share the file's data blocks. Never throws.
[[nodiscard]] CloneProbeResult cloneReferenceCount(const std::filesystem::path& path);

}  // namespace tolvane::compression
