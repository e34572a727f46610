#pragma once
// What the main table's selection means: the counts that label the compress
// and decompress commands, the files a run is handed, the locations the
// Finder commands act on, re-inspection and removing registrations. The
// context menu, the bottom bar, the menu commands and the release of a
// waiting compression all ask these functions, so they agree.
//
// Every function takes what it reads explicitly (the table's rows, a status
// snapshot, the loaded folder rows and totals); the few that change state
// take the cache, the store context or callbacks. QtCore only; GUI thread
// for the ones that write.
//
// A file is counted once however it is selected: a file row below a selected
// folder whose totals are known is already inside those totals, and two file
// rows of one standardised location are one file.

#include "operations/DeferredCompression.h"
#include "scanning/DisplayRow.h"
#include "scanning/FolderAggregate.h"
#include "scanning/StatusEntries.h"
#include "views/main/RowSelection.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tolvane::models {
class ModelContext;
class RegisteredItem;
}  // namespace tolvane::models

namespace tolvane::scanning {
class FileStatusCache;
}

namespace tolvane::views {

// The help of a compress command that nothing in the selection enables
// because a selected folder could not be listed: what the user can do.
inline constexpr const char* unlistedFolderCompressHelp =
    "選んだフォルダの中身を読み取れなかったため、圧縮できるファイルがわかりません。読み取れるようにしてから右クリックメニューの「最新の状態を取得」を選ぶと、中身を確認し直し、圧縮できるようになります";

struct SelectionStatistics {
    std::int64_t compressableCount = 0;
    std::int64_t decompressableCount = 0;
    std::int64_t oversizedCount = 0;  // uncompressed, 2^31 bytes or more
    friend bool operator==(const SelectionStatistics&, const SelectionStatistics&) = default;
};

// What the selection functions read. Null members read as empty.
struct SelectionContext {
    scanning::SharedDisplayRows rows;  // the table's top-level rows
    scanning::StatusEntries entries;   // a snapshot of the status cache
    // The complete loaded rows of each registered folder (item identifier).
    const std::map<std::string, scanning::SharedDisplayRows>* folderChildren = nullptr;
    // The live totals of each loaded folder (item identifier).
    const std::unordered_map<std::string, scanning::FolderAggregate>* folderAggregates = nullptr;
    // Folders (item identifiers) whose last listing failed and that no load
    // is listing again: nothing about their files is coming, so a
    // compression never waits for them; they hold nothing to compress.
    std::set<std::string> unlistedFolderIDs;
};

// What the bottom bar tells of a selection. A filter can hide selected rows:
// their identifiers stay selected (they show again with the filter gone) but
// count nowhere, so the number of rows and the counts of files describe the
// same rows, those the table shows.
struct SelectionSummary {
    std::int64_t shownCount = 0;  // selected rows the table shows
    SelectionStatistics statistics;
    bool compressWaits = false;
    bool holdsUnlistedFolder = false;  // a selected folder could not be listed
    friend bool operator==(const SelectionSummary&, const SelectionSummary&) = default;
};

// The context menu's content for a set of identifiers (nothing: no menu).
struct ContextMenuContent {
    QString compressTitle;
    bool compressEnabled = false;
    bool compressWaits = false;  // "圧縮（確認後）": folders must be scanned first
    // Why nothing can be compressed: set when compression is disabled
    // because a selected folder could not be listed.
    QString compressHelp;
    QString decompressTitle;
    bool decompressEnabled = false;
    // The resolvable locations; the Finder group shows only when not empty.
    std::vector<std::string> urls;
    bool showsAskAI = false;
};

// What a compress request for a selection does.
struct CompressDecision {
    enum class Kind {
        run,      // hand `rows` to the run request
        blocked,  // folders must wait but new compression is blocked
        defer,    // wait for folders: apply the fields below
    };
    Kind kind = Kind::run;
    std::vector<scanning::DisplayRow> rows;
    // defer: the waiting request, the new scan priority, and what to start.
    operations::DeferredCompression deferred;
    std::vector<std::string> remaining;
    std::vector<std::string> scanPriority;
    bool preemptScan = false;     // the running scan should move on to `remaining`
    bool loadFolders = false;     // no scan runs: load all folder children
    bool requestRefresh = false;  // every waiting folder is listed: recompute totals
};

// The scan state a compress request reads.
struct CompressState {
    std::optional<std::string> scanningFolderID;  // set while a scan loads a folder
    bool scanRunning = false;
    bool compressionBlocked = false;
    std::set<std::string> loadingFolders;
    std::vector<std::string> scanPriority;
};

// The side effects of re-inspection, so the caller decides how work starts.
struct ReinspectEffects {
    // Whether a registered item with this identifier exists.
    std::function<bool(const std::string& itemID)> hasItem;
    // Removes the folder's loaded rows.
    std::function<void(const std::string& itemID)> removeFolderChildren;
    // Inspects one file again and stores its entry (not awaited).
    std::function<void(const scanning::DisplayRow& row)> inspectAndStore;
    // Lists the folder again and inspects its files (not awaited).
    std::function<void(const std::string& itemID)> loadChildren;
    // Called once after the folders when at least one was selected.
    std::function<void()> folderChildrenChanged;
};

class SelectionActions {
public:
    SelectionActions() = delete;

    // The rows of `rows` whose id is in `ids`, depth first, parent before
    // children (children are walked also below an unselected row).
    [[nodiscard]] static std::vector<scanning::DisplayRow> selectedRows(const scanning::DisplayRows& rows,
                                                                        const RowSelection& ids);
    // The locations of the selected rows (files and folders) that resolve.
    [[nodiscard]] static std::vector<std::string> collectSelectedURLs(const scanning::DisplayRows& rows,
                                                                      const RowSelection& ids);
    // The selected file rows that resolve, and the item identifiers of the
    // selected folder rows.
    struct Flattened {
        std::vector<scanning::DisplayRow> fileRows;
        std::set<std::string> folderIDs;
    };
    [[nodiscard]] static Flattened flattenRows(const scanning::DisplayRows& rows, const RowSelection& ids);

    [[nodiscard]] static SelectionStatistics selectionStatistics(const SelectionContext& context,
                                                                 const RowSelection& ids);
    [[nodiscard]] static SelectionSummary selectionSummary(const SelectionContext& context, const RowSelection& ids,
                                                           const std::optional<std::string>& scanningFolderID);
    // The files to compress / decompress, each standardised location once,
    // in walk order; a selected folder contributes its loaded files.
    [[nodiscard]] static std::vector<scanning::DisplayRow> compressTargets(const SelectionContext& context,
                                                                           const RowSelection& ids);
    [[nodiscard]] static std::vector<scanning::DisplayRow> decompressTargets(const SelectionContext& context,
                                                                             const RowSelection& ids);

    // Nothing for an empty set. `languageModelAvailable`: whether the
    // sheet that asks the language model exists.
    [[nodiscard]] static std::optional<ContextMenuContent> contextMenu(
        const SelectionContext& context, const RowSelection& ids, const std::optional<std::string>& scanningFolderID,
        bool languageModelAvailable);

    // Whether a compress request for `ids` would wait for folder scans
    // (blocked or deferred) rather than run: what compressSelection decides
    // first, without collecting its targets.
    [[nodiscard]] static bool compressWaits(const SelectionContext& context, const RowSelection& ids,
                                            const std::optional<std::string>& scanningFolderID);
    // Whether a selected folder row is one of `context.unlistedFolderIDs`.
    [[nodiscard]] static bool holdsUnlistedFolder(const SelectionContext& context, const RowSelection& ids);
    [[nodiscard]] static CompressDecision compressSelection(const SelectionContext& context, const RowSelection& ids,
                                                            const CompressState& state);

    // Marks every selected file, every file of a selected registered folder
    // and the folder's own key `notInspected` in one cache change, then
    // starts the inspections and folder loads through `effects`.
    static void reinspect(const SelectionContext& context, const RowSelection& ids, scanning::FileStatusCache& cache,
                          const ReinspectEffects& effects);

    // Deletes the registered items named by "registered-" identifiers and
    // saves once. When the save fails the deletions are taken back (the
    // items stay, also through later saves; other pending changes stay) and
    // the user's error text is returned. The caller clears the selection.
    [[nodiscard]] static std::optional<QString> removeRegistration(
        models::ModelContext& context, const std::vector<std::shared_ptr<models::RegisteredItem>>& items,
        const RowSelection& ids);
};

}  // namespace tolvane::views
