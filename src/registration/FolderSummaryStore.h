#pragma once
// The folder summaries file, "folder-summaries.json" in the data directory:
// a cache of each registered folder's totals, keyed by the item's id.
//
// Format: one JSON object without whitespace, keys sorted:
//   {"items":{"<UUID>":{"checkedAt":<seconds since 2001-01-01 UTC>,
//     "compressableBytes":<n, left out when unknown>,"compressableCount":<n>,
//     "compressedCount":<n>,"fileCount":<n>,"totalLogical":<n>,
//     "totalPhysical":<n>},...},"version":1}
//
// Neither operation fails towards its caller: a failure is logged and
// costs nothing but the early figures. Both block on file I/O, so callers
// run them off the main thread. No lock guards the file: of two saves at
// once the last rename wins, and a reader always sees a whole file.

#include "registration/FolderSummary.h"

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

namespace tolvane::registration {

class FolderSummaryStore {
public:
    // Called at the start of every save and load with whether it runs on
    // the main thread; may be called from any thread.
    using AccessObserver = std::function<void(bool isMainThread)>;

    explicit FolderSummaryStore(std::filesystem::path fileURL = defaultFileURL(), AccessObserver onAccess = {});

    // dataDirectory()/"folder-summaries.json".
    [[nodiscard]] static std::filesystem::path defaultFileURL();

    // Writes the summaries of the registered ids (others are dropped),
    // creating the folder when missing, atomically: a reader sees the old
    // file or the new one, whole. Ids are UUID texts in either case.
    void save(const std::map<std::string, FolderSummary>& summaries, const std::set<std::string>& registeredIds) const;

    // The summaries by id (upper-case UUID text); empty when the file is
    // missing, unreadable, damaged or of another format version.
    [[nodiscard]] std::map<std::string, FolderSummary> load() const;

    [[nodiscard]] const std::filesystem::path& fileURL() const { return m_fileURL; }

private:
    void reportAccess() const;

    std::filesystem::path m_fileURL;
    AccessObserver m_onAccess;
};

}  // namespace tolvane::registration
