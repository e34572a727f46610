#pragma once
// Counts the regular files of a folder, with or without its subfolders,
// under the package rule; shown before a folder is registered.

#include <cstdint>
#include <filesystem>
#include <stop_token>

namespace tolvane::registration {

class FolderFileCounter {
public:
    // The number of regular files directly in `folder` (or in its whole
    // tree when `recursive`). Hidden files count; symbolic links, folders
    // and the contents of packages (PackageTraversalPolicy) do not;
    // unreadable entries and folders are passed over. Runs on the calling
    // thread, which should be a background one. The package rule is pure,
    // so it is applied on that thread too.
    //
    // Throws FolderFileCounterError (notFound, notADirectory), TreeWalkError
    // (a failure that would shorten the count), or
    // OperationCancelled once `stop` is requested (checked at the start and
    // before each entry).
    [[nodiscard]] std::int64_t count(const std::filesystem::path& folder, bool recursive,
                                     std::stop_token stop = {}) const;
};

}  // namespace tolvane::registration
