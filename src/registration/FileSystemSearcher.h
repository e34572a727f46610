#pragma once
// The single directory walker for finding files: one FileCandidate for
// every regular file under a folder that satisfies the criteria.

#include "registration/SearchCriteria.h"

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <stop_token>
#include <vector>

namespace tolvane::registration {

// A checker that answers false for every file (folder loading and the
// headless run do not inspect compression while they search).
[[nodiscard]] bool alwaysNotCompressed(const std::filesystem::path& url);

class FileSystemSearcher {
public:
    // Is this file already compressed? Called for every regular file the
    // walk meets, on the searching thread.
    using CompressionChecker = std::function<bool(const std::filesystem::path&)>;
    // The same question with the device the walk found the file on (from
    // the status it reads anyway), for a checker that answers by device.
    using DeviceCompressionChecker = std::function<bool(const std::filesystem::path&, dev_t)>;
    using ProgressCallback = std::function<void(const SearchProgress&)>;
    using MatchCallback = std::function<void(const FileCandidate&)>;

    explicit FileSystemSearcher(CompressionChecker compressionChecker);
    explicit FileSystemSearcher(DeviceCompressionChecker compressionChecker);

    // Walks criteria.rootURL (its direct entries, or the whole tree when
    // recursive) and returns the matching files in walk order. Runs on the
    // calling thread, which should be a background one; the callbacks and
    // the checker run on it too, one at a time and in walk order, and the
    // walk waits for them. Progress comes after every 100 entries looked at
    // and once at the end.
    //
    // Symbolic links are counted but never followed nor found; packages are
    // passed over whole (PackageTraversalPolicy); hidden folders are walked;
    // entries and folders that cannot be read are passed over. The
    // application's data directory is left out whole (ExcludedFolder): a
    // root inside it finds nothing.
    //
    // Throws FileSystemSearchError (root missing, not a folder, or not to be
    // listed by this user),
    // TreeWalkError (a failure that would shorten the result), or
    // OperationCancelled once `stop` is requested (checked before the root
    // is looked at, after the walk starts and after every entry).
    [[nodiscard]] std::vector<FileCandidate> search(const SearchCriteria& criteria, std::stop_token stop = {},
                                                    const ProgressCallback& onProgress = {},
                                                    const MatchCallback& onMatch = {}) const;

private:
    CompressionChecker m_compressionChecker;
    DeviceCompressionChecker m_deviceCompressionChecker;
};

}  // namespace tolvane::registration
