#pragma once
// Where the engine may work. A run over a registered place opens the place's
// folder once (PlaceRoot) and every file of the run is reached from that
// descriptor downwards, one folder at a time, never through a symbolic link
// (FileAt): a folder of the place swapped for a link to somewhere else while
// the run goes on leads nowhere, so no file outside the place is ever read as
// the place's or rewritten. Once a file's folder is open, every step of its
// operation (checks, lock, work file, replacement) goes through that same
// folder, whatever its path leads to meanwhile.

#include "support/UniqueFd.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

namespace tolvane::compression {

// Which file a registered place is, whatever path leads to it. A volume
// mounted again may have another device number (support/DeviceNumbers.h).
struct PlaceIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const PlaceIdentity&, const PlaceIdentity&) = default;
};

class PlaceRoot {
public:
    // Opens the folder at `path`. Links on the way to it are followed: the
    // place is the folder its own path names, as it was registered. Returns
    // null with errno set when it cannot be opened or is not a folder.
    [[nodiscard]] static std::shared_ptr<const PlaceRoot> open(const std::filesystem::path& path);
    // The same, for a registered place: what is opened must be the folder
    // registered (`folder`: the place itself, or the folder holding a
    // registered file), so a place swapped for a link, or for another
    // folder, is not opened (null, errno ESTALE) and nothing in what now
    // stands there is reached.
    [[nodiscard]] static std::shared_ptr<const PlaceRoot> open(const std::filesystem::path& path,
                                                               const PlaceIdentity& folder);
    // A place that could not be opened: every file of it is refused as not
    // found (FileAt::resolve), as the files of a place that is gone are,
    // instead of being reached by their paths.
    [[nodiscard]] static std::shared_ptr<const PlaceRoot> unavailable(const std::filesystem::path& path);

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    // O_PATH descriptor of the folder; -1 for an unavailable place.
    [[nodiscard]] int fd() const { return m_fd.get(); }

    PlaceRoot(std::filesystem::path path, support::UniqueFd fd) : m_path(std::move(path)), m_fd(std::move(fd)) {}

private:
    std::filesystem::path m_path;
    support::UniqueFd m_fd;
};

// One file as the engine reaches it: its folder, open, and its name there.
// Move-only; its folder stays open as long as it lives.
class FileAt {
public:
    // The file at `url`, whose folder is opened beneath `place` without
    // following any link (nor a ".." out of it). Without a place, the file's
    // folder is opened by its path: callers that work in folders of their
    // own (the self-check, tests) trust the way there.
    // Throws FileCompressionError: fileNotFound when a folder on the way is
    // missing or the place is unavailable; fileChangedDuringOperation when one is a link or no folder
    // now, or `url` does not lie in the place; the mapped failure of step
    // "open folder" otherwise.
    [[nodiscard]] static FileAt resolve(const std::filesystem::path& url, const PlaceRoot* place = nullptr);

    [[nodiscard]] const std::filesystem::path& url() const { return m_url; }
    // O_PATH descriptor of the file's folder.
    [[nodiscard]] int folder() const { return m_folder.get(); }
    [[nodiscard]] const std::string& name() const { return m_name; }
    // A path that leads to the name in the open folder itself, whatever the
    // folder's own path leads to now: for the calls that take a path. A link
    // at the name is not followed by the calls that do not follow one.
    [[nodiscard]] const char* path() const { return m_path.c_str(); }

    // The path by which the file open at `fd` is reached itself (for calls
    // that take a path and follow a link, which this one cannot be).
    [[nodiscard]] static std::string descriptorPath(int fd);

private:
    FileAt(std::filesystem::path url, support::UniqueFd folder, std::string name);

    std::filesystem::path m_url;
    support::UniqueFd m_folder;
    std::string m_name;
    std::string m_path;
};

}  // namespace tolvane::compression
