#pragma once
// The steps that carry a file's metadata onto its work file, and the other
// writes into the work file. Every step writes through the work file's
// descriptor only; the file itself is only read.
//
// Steps that merely copy metadata log a failure to the "compression" logger
// and go on (each attribute, ACL, times, creation time, mode); the others
// throw FileCompressionError and so end the operation. The owner is one of
// the others: a replacement that cannot keep the file's owner and group
// would give the file away.
// Whatever order an operation uses, the mode comes after the owner (a chown
// clears set-user-ID bits) and the flags after the mode.

#include "compression/PlaceRoot.h"
#include "platform/Platform.h"

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::compression {

class WorkFile;

void copyOwner(const platform::FileStatus& original, const WorkFile& work);

// Copies every extended attribute of `file` but the two compression
// attributes, in listed order, empty ones included. Throws only when the
// names cannot be listed. Returns whether the file may have an ACL beyond
// its mode (its listing named one, or the volume lists no attributes): if
// not, copyACL has nothing to copy.
bool copyXattrs(const std::filesystem::path& file, const WorkFile& work);
// The same, read through `fileFd`, an open descriptor of `file` (by
// descriptor the volume need not look the name up again, and the kernel
// need not ask for the file's status to tell it apart). `copiedAny`, when
// given, is set when there was an attribute to copy.
bool copyXattrs(const std::filesystem::path& file, int fileFd, const WorkFile& work, bool* copiedAny = nullptr);

// The names of a file's extended attributes, in listed order; names that are
// not valid UTF-8 are dropped. A volume without attribute support has none.
// Throws the mapped failure of "listxattr size" or "listxattr read".
[[nodiscard]] std::vector<std::string> listXattrNames(const std::filesystem::path& file);

void copyACL(const std::filesystem::path& file, const WorkFile& work);

// Writes one compression attribute. Throws the mapped failure of step
// "setxattr <name>" with the work file's URL.
void setXattr(const char* name, std::span<const std::byte> data, const WorkFile& work);

// Access and modification times, nanoseconds included.
void copyTimes(const platform::FileStatus& original, const WorkFile& work);
// The same, unless `workNow`, the work file's status taken after its last
// change, shows both times already equal to the file's (every setting of
// them is a round trip and a record write on a volume).
void copyTimesUnlessKept(const platform::FileStatus& original, const WorkFile& work, const struct stat& workNow);

// The creation time; its failure is not even logged (many volumes have none).
void copyCreationTime(const platform::FileStatus& original, const WorkFile& work);

// Permissions with the set-user-ID, set-group-ID and sticky bits.
void copyMode(const platform::FileStatus& original, const WorkFile& work);

// Sets the work file's flags. Without UF_COMPRESSED a failure is ignored.
// With it, EPERM retries with the user flags alone (the super-user flags are
// dropped); a failure then throws the mapped failure of "chflags fallback",
// and any other errno that of "chflags".
void setFileFlags(std::uint32_t flags, const WorkFile& work);

// The times, creation time and mode of `original` and the flags `flags`,
// and the compression attribute `decmpfs` when not empty, on a work file the
// volume made, in one request. Returns false, having changed nothing, where
// there is no such request or the volume refused it: the separate steps
// then apply them, each with its own failure. `workNow`, when given,
// receives the work file's size, blocks and times as the volume answers
// them afterwards (what a status read would get, without asking again).
// Throws fileChangedDuringOperation (`file`, the work file's original) when
// the volume found the work file changed by another program.
[[nodiscard]] bool setMetadataAtOnce(const platform::FileStatus& original, std::uint32_t flags, const WorkFile& work,
                                     const std::filesystem::path& file, std::span<const std::byte> decmpfs = {},
                                     struct stat* workNow = nullptr);

// Times, creation time, mode and flags, at once where setMetadataAtOnce can,
// else by the separate steps in that order.
void copyMetadataAndSetFlags(const platform::FileStatus& original, std::uint32_t flags, const WorkFile& work,
                             const std::filesystem::path& file);

// Writes all of `data`, retrying partial writes and EINTR. Any other failure
// throws the mapped failure of step "write rsrc fork" carrying `url`.
void writeAll(int fd, std::span<const std::byte> data, const std::filesystem::path& url);

// Makes the file system report content it could not write back (what
// closing the writing descriptor would report) while the work file's own
// descriptor stays open: ioError "close slimtmp: <reason>".
void flushWorkFile(const WorkFile& work);

// The work file's status as the kernel has it (blocks on a decmpfs volume
// are those of the compressed form); the mapped failure of "lstat slimtmp".
struct stat workFileStatus(const WorkFile& work, const std::filesystem::path& file);
// The same, asked of the file system again rather than taken from what the
// kernel holds.
struct stat workFileStatusNow(const WorkFile& work, const std::filesystem::path& file);

// Passes when the work file occupies fewer blocks than the file did, as
// `original` (its status before it was read) says; otherwise throws
// compressionDidNotReduceSize (the file's URL) once the file (open at
// `lock`) is proven unchanged since (else what proveUnchangedSince throws).
// Also the mapped failure of "lstat slimtmp". Returns the work file's
// allocated bytes (blocks x 512).
std::int64_t checkSlimtmpShrank(const WorkFile& work, const platform::FileStatus& original, const FileAt& file,
                                int lock);
// The same check on the work file's status as the volume has just answered
// it (setMetadataAtOnce).
std::int64_t checkSlimtmpShrank(const struct stat& workNow, const platform::FileStatus& original,
                                const FileAt& file, int lock);

}  // namespace tolvane::compression
