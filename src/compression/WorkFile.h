#pragma once
// The work file in which a file's replacement is built: "<name>.slimtmp" in
// the file's directory, created O_EXCL|O_NOFOLLOW with mode 0600 and marked
// with the attribute `com.quillhart.tolvane.slimtmp` (one byte 0x01) so that
// leftovers of this system are told apart from anybody else's files.
//
// Everything is done through the descriptor that created the work file, and
// the names are resolved relative to the directory opened once at creation:
// nobody who can write to that directory can redirect a metadata call
// through a planted symbolic link. Until `replace` has renamed it over the
// file, a WorkFile is discarded (one unlink, failure ignored) when it is
// destroyed, so every failing operation leaves the file's directory as it
// found it.
//
// Move-only; one operation on one thread owns it.

#include "compression/PlaceRoot.h"
#include "platform/Platform.h"
#include "support/UniqueFd.h"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tolvane::compression {

inline constexpr const char* kSlimtmpMarkerXattr = "com.quillhart.tolvane.slimtmp";
inline constexpr const char* kSlimtmpExtension = "slimtmp";

class WorkFile {
public:
    // The longest name the file systems take, in bytes.
    static constexpr std::size_t kMaxNameBytes = 255;

    // The work file of `file`: the same path with ".slimtmp" appended. A name
    // too long for that is shortened first (its start, "~" and 8 hex digits
    // of a digest of the whole name), so the work file's name never passes
    // kMaxNameBytes.
    [[nodiscard]] static std::filesystem::path pathFor(const std::filesystem::path& file);

    // Creates the work file of `file`, empty and marked. A stale work file of
    // this system (a regular file carrying the marker) is removed once, with
    // a log line. Throws temporaryFileConflict (the work file's URL) when the
    // name is taken by anything else or taken again after the removal, and
    // the mapped failures of "create slimtmp" and "unlink stale slimtmp".
    // The file's folder is opened by its path.
    [[nodiscard]] static WorkFile createSlimtmp(const std::filesystem::path& file);
    // The same in the folder `file` was reached through: the work file, and
    // every later step of it, stays in that folder.
    [[nodiscard]] static WorkFile createSlimtmp(const FileAt& file);

    WorkFile(WorkFile&&) noexcept = default;
    WorkFile& operator=(WorkFile&&) = delete;
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;
    ~WorkFile();

    [[nodiscard]] const std::filesystem::path& url() const { return m_url; }
    // Open for writing until the work file is replaced or discarded.
    [[nodiscard]] int fd() const { return m_fd.get(); }
    // The work file's type, owner, group and size as the kernel holds them
    // since it was opened, without asking the file system again: nobody but
    // this operation writes to it. 0, or -1 with errno.
    int createdStatus(struct stat* out) const { return createdStatusOf(m_fd.get(), out); }
    [[nodiscard]] const std::string& name() const { return m_name; }
    // Made by the volume, marked from the start: the volume also takes its
    // metadata in one request and replaces the file with it in one step.
    [[nodiscard]] bool isMadeByVolume() const { return m_volumeReplaces; }
    // Once the volume replaced the file with it, the 512-byte blocks it told
    // the file takes (-1: not told).
    [[nodiscard]] std::int64_t blocksAfterReplacement() const { return m_blocksAfter; }

    // Opens the work file again for reading, relative to its directory and
    // only if the name still refers to this work file. -1 with errno set
    // otherwise (ESTALE when the name now refers to something else).
    [[nodiscard]] support::UniqueFd openForReading() const;

    // The last steps: runs `beforeReplace` (its failure passes through),
    // checks that `file` (its name in the work file's folder) is still what
    // `originalStat` recorded before the file was read (device, inode, the
    // volume's change, change time, size, modification time; else
    // fileChangedDuringOperation) and that nobody else changed the work file
    // since this run finished it (the same),
    // removes the marker and renames the work file over `file` (step
    // "rename"). On success the work file is the file and is no longer
    // discarded; the descriptor stays open on it.
    // On a volume that sees every handle, the identity check and the rename
    // are done in one step there, which also flushes the new form first: it
    // fails with fileInUse while another handle has the file open for
    // writing or mapped shared. A work file the volume made is handed to that
    // step directly; any other is checked and flushed here first.
    void finalizeSlimtmp(const std::filesystem::path& file, const platform::FileStatus& originalStat,
                         const std::function<void()>& beforeReplace);

    // Called at the points of a work file's life ("examined", once the
    // file's content is read and before any work file is made for it;
    // "named", once a volume has made the work file under its name and
    // before the run opens it; "created"; "written", once a streamed form is whole and before it is
    // read back; "synced", just before the replacement, once the new form is
    // flushed or, on a volume that flushes in the replacement itself, is
    // about to be) for tests that stop the process there or act on the file
    // at that moment. Not thread-safe: set before any operation runs.
    static void setLifecycleHookForTesting(std::function<void(std::string_view)> hook);
    static void lifecycleHook(std::string_view point);

private:
    static int createdStatusOf(int fd, struct stat* out);
    static std::function<void(std::string_view)>& lifecycleHookSlot();
    WorkFile(support::UniqueFd directory, std::string name, std::filesystem::path url, support::UniqueFd fd);
    // The volume's one-step replacement: true when done, false where the
    // volume offers none (ENOTSUP); throws its refusals.
    bool replaceOnVolume(const std::filesystem::path& file, const platform::FileStatus& originalStat);
    // The plain rename, after the marker's removal, with the directory
    // flushed, of the work file unchanged since `finished` was taken
    // (fileChangedDuringOperation otherwise).
    void renameInPlace(const std::filesystem::path& file, const struct stat& finished);

    support::UniqueFd m_directory;
    std::string m_name;
    std::filesystem::path m_url;
    support::UniqueFd m_fd;
    bool m_isReplaced = false;
    std::int64_t m_blocksAfter = -1;
    bool m_volumeReplaces = false;  // made by the volume, which also replaces in one step
};

}  // namespace tolvane::compression
