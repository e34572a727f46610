/*
 * Counts files by walking the folder with a visitor that raises a captured counter. The folder is
 * checked with stat first, so a missing path and a non-folder give different errors before the
 * walk begins.
 */
#include "registration/FolderFileCounter.h"

#include "registration/Errors.h"
#include "registration/PackageTraversalPolicy.h"
#include "registration/TreeWalker.h"

#include <sys/stat.h>

namespace tolvane::registration {

std::int64_t FolderFileCounter::count(const std::filesystem::path& folder, bool recursive, std::stop_token stop) const {
    if (stop.stop_requested()) {
        throw OperationCancelled();
    }
    struct stat folderStatus {};
    if (::stat(folder.c_str(), &folderStatus) != 0) {
        throw FolderFileCounterError(FolderFileCounterError::Kind::notFound, folder);
    }
    if (!S_ISDIR(folderStatus.st_mode)) {
        throw FolderFileCounterError(FolderFileCounterError::Kind::notADirectory, folder);
    }

    std::int64_t count = 0;
    const std::function<detail::Descend(detail::WalkEntry&)> visit = [&](detail::WalkEntry& entry) {
        // Throwing is what ends the walk early; Descend::no would only keep it out of this one
        // entry.
        if (stop.stop_requested()) {
            throw OperationCancelled();
        }
        // Tested before the type, so a skipped package adds nothing to the count.
        if (entry.isPackage() && PackageTraversalPolicy::shouldSkipDescendants(entry.path(), true)) {
            return detail::Descend::no;
        }
        // The listing's type is enough here: no status read per file.
        if (entry.type() == detail::EntryType::regular) {
            ++count;
        }
        return detail::Descend::yes;
    };
    // Reached when the folder passed the check above but the walk still reports failure.
    if (!detail::walkTree(folder, recursive, visit)) {
        throw FolderFileCounterError(FolderFileCounterError::Kind::notADirectory, folder);
    }
    return count;
}

}  // namespace tolvane::registration
