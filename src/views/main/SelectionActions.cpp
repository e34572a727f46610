/*
 * Turns a row selection into the counts, target lists, menu content and decisions behind the
 * table's commands. Most functions share one depth-first walk over the table's rows, so a selected
 * identifier with no row in that tree affects no count or target list. Files are sorted into
 * classes from the status snapshot, and selected folders are resolved through the loaded totals
 * and loaded rows in the context. Whether a compression must wait is decided in one helper, used
 * by the menu, the summary and the compress request alike. Only re-inspection and removal of
 * registrations change anything outside their own result, and both depend on the order of their
 * steps.
 */
#include "views/main/SelectionActions.h"

#include "models/ModelContext.h"
#include "models/RegisteredItem.h"
#include "models/Uuid.h"
#include "scanning/FileStatusCache.h"
#include "scanning/StandardPaths.h"
#include "scanning/TopItemRef.h"
#include "views/shared/ErrorDescription.h"
#include "views/shared/RatioDisplayMode.h"

#include <exception>
#include <type_traits>
#include <string_view>

namespace tolvane::views {
namespace {

using scanning::DisplayRow;
using scanning::DisplayRows;
using scanning::FileStatusEntry;
using Status = compression::FileCompressionStatus::Kind;

// Smallest uncompressed size counted as compressible; the limit is inclusive, so 4096 bytes
// qualify and 4095 do not.
constexpr std::uint64_t minCompressibleBytes = 4096;
constexpr std::uint64_t oversizedBytes = 2'147'483'648;  // 2^31
// A location with this prefix stands for a row that did not resolve; such rows are kept out of the
// location list and out of the flattened file rows.
constexpr std::string_view unresolvedPrefix = "/__unresolved__/";
constexpr std::string_view registeredPrefix = "registered-";

bool isFolder(const DisplayRow& row) {
    return row.kind() == DisplayRow::DisplayKind::folder;
}
bool isResolved(const DisplayRow& row) {
    return !row.url().starts_with(unresolvedPrefix);
}
// Depth-first in table order; `fn(row, selectedAncestor)` sees each selected
// row, with the nearest selected ancestor folder (null when none). When `fn`
// returns a bool, false skips the row's children.
template <typename Fn>
void walkSelected(const DisplayRows& rows, const RowSelection& ids, const Fn& fn,
                  const DisplayRow* selectedAncestor = nullptr) {
    // Unselected rows are walked through as well, since a selected file can sit below an
    // unselected folder.
    for (const auto& row : rows) {
        // Passing the list being walked lets the selection answer without a lookup when that list
        // is marked whole.
        const bool selected = ids.contains(row, rows);
        bool descend = true;
        if (selected) {
            // Only a callback returning exactly bool controls the descent. One that returns void
            // leaves `descend` true, so a callback changed to return int, for example, would have
            // its result ignored.
            if constexpr (std::is_same_v<std::invoke_result_t<Fn, const DisplayRow&, const DisplayRow*>, bool>) {
                descend = fn(row, selectedAncestor);
            } else {
                fn(row, selectedAncestor);
            }
        }
        if (const auto& children = row.children(); descend && children && !children->empty()) {
            // An unselected row hands on the ancestor it was given. With A selected, B below it
            // unselected and file C selected in B, C is reported with A.
            walkSelected(*children, ids, fn, selected ? &row : selectedAncestor);
        }
    }
}

// The selected rows that are not files, in walk order: all a wait for
// folder scans looks at, without copying every selected file row.
void collectSelectedNonFiles(const DisplayRows& rows, const RowSelection& ids, std::vector<DisplayRow>& result) {
    for (const auto& row : rows) {
        if (row.kind() != DisplayRow::DisplayKind::file && ids.contains(row, rows)) {
            result.push_back(row);
        }
        if (const auto& children = row.children(); children && !children->empty()) {
            collectSelectedNonFiles(*children, ids, result);
        }
    }
}

// Only a registered folder can be unlisted; a folder row without an item identifier never matches.
// Callers rely on this to know the identifier is set when the result is true.
bool isUnlisted(const SelectionContext& context, const DisplayRow& row) {
    const auto& itemID = row.registeredItemID();
    return isFolder(row) && itemID && context.unlistedFolderIDs.contains(*itemID);
}

// The single test for whether a compression must wait: no value means it can run now. The menu,
// the summary and the compress request all come through here, which keeps their answers the same.
std::optional<std::vector<DisplayRow>> waitingFolders(const SelectionContext& context, const RowSelection& ids,
                                                      const std::optional<std::string>& scanningFolderID) {
    std::vector<DisplayRow> candidates;
    if (context.rows) {
        collectSelectedNonFiles(*context.rows, ids, candidates);
    }
    // A folder that could not be listed has no totals, yet no scan will
    // bring them: waiting for it would hold the request for good.
    std::erase_if(candidates, [&](const DisplayRow& row) {
        // An unlisted folder that is being scanned at this moment stays a candidate, as its
        // listing may still arrive. With no scan, `scanningFolderID` is empty, differs from the
        // identifier that is set here, and the folder is dropped.
        return isUnlisted(context, row) && row.registeredItemID() != scanningFolderID;
    });
    return operations::DeferredCompression::waitingFolderRows(candidates, scanningFolderID);
}

enum class FileClass { none, compressible, compressed, oversized };

// For uncompressed files only: 4095 gives none, 4096 and 2147483647 give compressible, 2147483648
// gives oversized.
FileClass sizeClass(std::uint64_t size) {
    if (size < minCompressibleBytes) {
        return FileClass::none;
    }
    return size < oversizedBytes ? FileClass::compressible : FileClass::oversized;
}

// A file row by its loaded entry, else by its own fields.
FileClass classify(const DisplayRow& row, const FileStatusEntry& entry) {
    // A loaded entry decides alone, even when the row's own fields say otherwise; a status that is
    // neither compressed nor uncompressed makes the file none.
    if (const auto* info = entry.loadedInfo()) {
        switch (info->status.kind) {
        case Status::compressed: return FileClass::compressed;
        case Status::uncompressed: return sizeClass(info->logicalSize);
        default: return FileClass::none;
        }
    }
    // Without a loaded entry, a row that does not know whether it is compressed belongs to no
    // class, so it is neither counted nor handed to a run.
    const auto compressed = row.isCompressed();
    if (!compressed) {
        return FileClass::none;
    }
    if (*compressed) {
        return FileClass::compressed;
    }
    const auto size = row.logicalSize();
    // An uncompressed file of unknown size is taken as compressible instead of being left out.
    return size ? sizeClass(*size) : FileClass::compressible;
}

// The result points into the context's map, so it must not be kept past a change to that map. Null
// means the totals are unknown, which callers treat differently from totals of zero.
const scanning::FolderAggregate* aggregateOf(const SelectionContext& context, const DisplayRow& row) {
    const auto& itemID = row.registeredItemID();
    if (!itemID || context.folderAggregates == nullptr) {
        return nullptr;
    }
    const auto found = context.folderAggregates->find(*itemID);
    return found == context.folderAggregates->end() ? nullptr : &found->second;
}

// Null covers a row without an item identifier, a missing map, an absent folder and a null list,
// so a caller needs one check. The pointer does not keep the list alive.
const DisplayRows* childrenOf(const SelectionContext& context, const DisplayRow& row) {
    const auto& itemID = row.registeredItemID();
    if (!itemID || context.folderChildren == nullptr) {
        return nullptr;
    }
    const auto found = context.folderChildren->find(*itemID);
    return found == context.folderChildren->end() || !found->second ? nullptr : found->second.get();
}

std::vector<DisplayRow> targets(const SelectionContext& context, const RowSelection& ids, FileClass wanted) {
    std::vector<DisplayRow> result;
    if (!context.rows) {
        return result;
    }
    // Keyed by location, not by row identifier: a file selected itself and also reached through
    // its selected folder is added once, at the place where the walk first meets it.
    scanning::StandardPathSet taken;
    const auto take = [&](const DisplayRow& row) {
        if (taken.insert(row.url())) {
            result.push_back(row);
        }
    };
    walkSelected(*context.rows, ids, [&](const DisplayRow& row, const DisplayRow*) {
        if (!isFolder(row)) {
            if (classify(row, context.entries.entry(row.statusKey())) == wanted) {
                take(row);
            }
            // The callback returns nothing, so the walk also goes below selected folders; rows met
            // twice that way are stopped by `taken`.
            return;
        }
        // Reads the folder's complete loaded rows from the context, not the children shown in the
        // table, so files without a table row are included.
        if (const auto* children = childrenOf(context, row)) {
            for (const auto& child : *children) {
                const auto& entry = context.entries.entry(child.statusKey());
                // A file reached through its folder needs a loaded entry, while a file row
                // selected directly may still be classified by its own fields.
                if (!isFolder(child) && entry.isLoaded() && classify(child, entry) == wanted) {
                    take(child);
                }
            }
        }
    });
    return result;
}

}  // namespace

std::vector<DisplayRow> SelectionActions::selectedRows(const DisplayRows& rows, const RowSelection& ids) {
    std::vector<DisplayRow> result;
    walkSelected(rows, ids, [&](const DisplayRow& row, const DisplayRow*) { result.push_back(row); });
    return result;
}

std::vector<std::string> SelectionActions::collectSelectedURLs(const DisplayRows& rows, const RowSelection& ids) {
    std::vector<std::string> result;
    walkSelected(rows, ids, [&](const DisplayRow& row, const DisplayRow*) {
        if (isResolved(row)) {
            result.emplace_back(row.url());
        }
    });
    return result;
}

SelectionActions::Flattened SelectionActions::flattenRows(const DisplayRows& rows, const RowSelection& ids) {
    Flattened result;
    walkSelected(rows, ids, [&](const DisplayRow& row, const DisplayRow*) {
        if (isFolder(row)) {
            // A folder without an item identifier adds nothing itself, but selected files below it
            // are still collected because the walk goes on.
            if (row.registeredItemID()) {
                result.folderIDs.insert(*row.registeredItemID());
            }
        } else if (isResolved(row)) {
            result.fileRows.push_back(row);
        }
    });
    return result;
}

// Adds known folder totals as they are and classifies the remaining selected files one by one. For
// example, a folder with totals of 5 compressible and 2 compressed plus one compressible file
// elsewhere gives 6 and 2.
SelectionStatistics SelectionActions::selectionStatistics(const SelectionContext& context, const RowSelection& ids) {
    SelectionStatistics stats;
    if (!context.rows) {
        return stats;
    }
    scanning::StandardPathSet counted;
    walkSelected(*context.rows, ids, [&](const DisplayRow& row, const DisplayRow*) {
        if (isFolder(row)) {
            const auto* aggregate = aggregateOf(context, row);
            if (aggregate == nullptr) {
                // Without totals the folder counts nothing, and the walk continues so that
                // selected file rows below it are counted individually.
                return true;
            }
            stats.compressableCount += aggregate->compressableCount;
            stats.decompressableCount += aggregate->compressedCount;
            stats.oversizedCount += aggregate->oversizedCount;
            return false;  // its file rows are inside these totals
        }
        const FileClass fileClass = classify(row, context.entries.entry(row.statusKey()));
        // The class is tested first, so a file that counts nowhere does not claim its location and
        // block another row of the same location that does count.
        if (fileClass == FileClass::none || !counted.insert(row.url())) {
            return true;
        }
        switch (fileClass) {
        case FileClass::compressible: ++stats.compressableCount; break;
        case FileClass::compressed: ++stats.decompressableCount; break;
        case FileClass::oversized: ++stats.oversizedCount; break;
        // Already returned above; listed so that the switch names every class.
        case FileClass::none: break;
        }
        return true;
    });
    return stats;
}

std::vector<DisplayRow> SelectionActions::compressTargets(const SelectionContext& context, const RowSelection& ids) {
    return targets(context, ids, FileClass::compressible);
}

std::vector<DisplayRow> SelectionActions::decompressTargets(const SelectionContext& context, const RowSelection& ids) {
    return targets(context, ids, FileClass::compressed);
}

std::optional<ContextMenuContent> SelectionActions::contextMenu(const SelectionContext& context,
                                                                const RowSelection& ids,
                                                                const std::optional<std::string>& scanningFolderID,
                                                                bool languageModelAvailable) {
    if (ids.empty()) {
        return std::nullopt;
    }
    // A named object, because `rows` refers to it for the rest of the call when the context has no
    // rows.
    const DisplayRows empty;
    const DisplayRows& rows = context.rows ? *context.rows : empty;
    ContextMenuContent content;
    const auto stats = selectionStatistics(context, ids);
    const auto waiting = waitingFolders(context, ids, scanningFolderID);
    // While folders are still to be scanned the count is incomplete, so the command stays enabled
    // with a fixed title and no number.
    if (waiting) {
        content.compressTitle = QStringLiteral("圧縮（確認後）");
        content.compressEnabled = true;
        content.compressWaits = true;
    } else {
        const auto title = compressButtonTitle(stats.compressableCount);
        content.compressTitle = title.title;
        content.compressEnabled = title.isEnabled;
        // The help is given only when nothing can be compressed; an unlisted folder next to
        // compressible files leaves the command enabled and unexplained.
        if (!content.compressEnabled && holdsUnlistedFolder(context, ids)) {
            content.compressHelp = QString::fromUtf8(unlistedFolderCompressHelp);
        }
    }
    const auto decompress = decompressButtonTitle(stats.decompressableCount);
    content.decompressTitle = decompress.title;
    content.decompressEnabled = decompress.isEnabled;
    content.urls = collectSelectedURLs(rows, ids);
    // Counts resolved locations, not selected rows: one resolved row selected together with an
    // unresolved one still qualifies.
    content.showsAskAI = languageModelAvailable && content.urls.size() == 1;
    return content;
}

SelectionSummary SelectionActions::selectionSummary(const SelectionContext& context, const RowSelection& ids,
                                                    const std::optional<std::string>& scanningFolderID) {
    SelectionSummary summary;
    if (ids.empty() || !context.rows) {
        return summary;
    }
    // Counted by walking the table, not taken from the selection's size, which also includes rows
    // hidden by a filter.
    walkSelected(*context.rows, ids, [&](const DisplayRow&, const DisplayRow*) { ++summary.shownCount; });
    // With no selected row shown, the summary stays equal to a default one, so waiting and
    // unlisted flags remain false.
    if (summary.shownCount == 0) {
        return summary;
    }
    summary.statistics = selectionStatistics(context, ids);
    summary.compressWaits = compressWaits(context, ids, scanningFolderID);
    summary.holdsUnlistedFolder = holdsUnlistedFolder(context, ids);
    return summary;
}

bool SelectionActions::holdsUnlistedFolder(const SelectionContext& context, const RowSelection& ids) {
    bool found = false;
    if (context.rows && !context.unlistedFolderIDs.empty()) {
        // The walk cannot stop early, but after the first hit the remaining rows skip the check.
        walkSelected(*context.rows, ids,
                     [&](const DisplayRow& row, const DisplayRow*) { found = found || isUnlisted(context, row); });
    }
    return found;
}

bool SelectionActions::compressWaits(const SelectionContext& context, const RowSelection& ids,
                                     const std::optional<std::string>& scanningFolderID) {
    return waitingFolders(context, ids, scanningFolderID).has_value();
}

CompressDecision SelectionActions::compressSelection(const SelectionContext& context, const RowSelection& ids,
                                                     const CompressState& state) {
    CompressDecision decision;
    const auto waiting = waitingFolders(context, ids, state.scanningFolderID);
    // Tested before `compressionBlocked`: a selection that needs no waiting is returned as a run
    // even while new compression is blocked.
    if (!waiting) {
        decision.rows = compressTargets(context, ids);
        return decision;
    }
    if (state.compressionBlocked) {
        decision.kind = CompressDecision::Kind::blocked;
        return decision;
    }
    decision.kind = CompressDecision::Kind::defer;
    std::vector<std::string> waitingIDs;
    for (const auto& row : *waiting) {
        if (row.registeredItemID()) {
            waitingIDs.push_back(*row.registeredItemID());
        }
        // Names are collected for every waiting folder, including one without an item identifier,
        // so there can be more names than identifiers.
        decision.deferred.folderNames.emplace_back(row.displayName());
    }
    std::set<std::string> loaded;
    if (context.folderChildren != nullptr) {
        for (const auto& [itemID, children] : *context.folderChildren) {
            // A folder that is being loaded again does not count as loaded, although its earlier
            // rows are still in the map.
            if (!state.loadingFolders.contains(itemID)) {
                loaded.insert(itemID);
            }
        }
    }
    decision.remaining = operations::DeferredCompression::remainingFolderIDs(waitingIDs, loaded);
    const std::set<std::string> remainingSet(decision.remaining.begin(), decision.remaining.end());
    // The remaining folders go first, then the earlier priorities in their old order without
    // repeats: remaining B with A, B, C before gives B, A, C.
    decision.scanPriority = decision.remaining;
    for (const auto& itemID : state.scanPriority) {
        if (!remainingSet.contains(itemID)) {
            decision.scanPriority.push_back(itemID);
        }
    }
    // Stores all selected identifiers, including those of rows a filter hides at this moment.
    ids.forEach([&](const RowID& id) { decision.deferred.rowIDs.emplace(id.view()); });
    decision.deferred.waitingFolderIDs = std::set<std::string>(waitingIDs.begin(), waitingIDs.end());
    // The running scan is left alone when it is already on one of the remaining folders. With B
    // and C remaining, a scan of B continues and a scan of A is preempted, as is one that names no
    // folder. Together with the two flags below: nothing remaining asks for a refresh, and
    // remaining folders without a running scan ask for a load.
    decision.preemptScan = state.scanRunning && !decision.remaining.empty() &&
                           !(state.scanningFolderID && remainingSet.contains(*state.scanningFolderID));
    decision.loadFolders = !state.scanRunning && !decision.remaining.empty();
    decision.requestRefresh = decision.remaining.empty();
    return decision;
}

void SelectionActions::reinspect(const SelectionContext& context, const RowSelection& ids,
                                 scanning::FileStatusCache& cache, const ReinspectEffects& effects) {
    const DisplayRows empty;
    const auto flattened = flattenRows(context.rows ? *context.rows : empty, ids);
    std::vector<std::string> folders;
    for (const auto& itemID : flattened.folderIDs) {
        // Without a `hasItem` callback no folder is accepted, so only the selected file rows are
        // re-inspected.
        if (effects.hasItem && effects.hasItem(itemID)) {
            folders.push_back(itemID);
        }
    }
    // One cache change for all of them: a large folder would otherwise
    // notify once per file.
    std::vector<scanning::FileStatusCache::Update> updates;
    for (const auto& row : flattened.fileRows) {
        updates.push_back({std::string(row.id()), FileStatusEntry::notInspected(), 0});
    }
    for (const auto& itemID : folders) {
        if (context.folderChildren != nullptr) {
            if (const auto found = context.folderChildren->find(itemID);
                found != context.folderChildren->end() && found->second) {
                // These rows must be read before `removeFolderChildren` runs below, since that
                // callback drops them and their entries could no longer be found and reset.
                for (const auto& child : *found->second) {
                    updates.push_back({std::string(child.id()), FileStatusEntry::notInspected(), 0});
                }
            }
        }
        updates.push_back({scanning::registeredRowID(itemID), FileStatusEntry::notInspected(), 0});
    }
    if (!updates.empty()) {
        // Applied before any inspection starts; afterwards it could overwrite a fresh result with
        // `notInspected`.
        cache.apply(std::move(updates));
    }
    for (const auto& row : flattened.fileRows) {
        if (effects.inspectAndStore) {
            effects.inspectAndStore(row);
        }
    }
    for (const auto& itemID : folders) {
        // The old rows go before the new load starts, so that the removal cannot take away rows
        // the load has just stored.
        if (effects.removeFolderChildren) {
            effects.removeFolderChildren(itemID);
        }
        if (effects.loadChildren) {
            effects.loadChildren(itemID);
        }
    }
    // Depends on the selected folders, not on those `hasItem` accepted, so it is also called when
    // every one was rejected.
    if (!flattened.folderIDs.empty() && effects.folderChildrenChanged) {
        effects.folderChildrenChanged();
    }
}

std::optional<QString> SelectionActions::removeRegistration(
    models::ModelContext& context, const std::vector<std::shared_ptr<models::RegisteredItem>>& items,
    const RowSelection& ids) {
    std::vector<std::shared_ptr<models::RegisteredItem>> removed;
    ids.forEach([&](const RowID& id) {
        if (!id.starts_with(registeredPrefix)) {
            return;
        }
        // Both this text and the item's own identifier are brought to the standard form, so
        // differences in spelling do not prevent a match. Text that is not a UUID is skipped.
        const auto itemID = models::standardUuidText(std::string_view(id).substr(registeredPrefix.size()));
        if (!itemID) {
            return;
        }
        for (const auto& item : items) {
            if (models::standardUuidText(item->id()) == itemID) {
                context.remove(item);
                // Remembered so that a failed save can take back exactly these removals and no
                // other pending change.
                removed.push_back(item);
                break;
            }
        }
    });
    try {
        context.save();
    } catch (const std::exception& error) {
        // A failed save keeps its changes pending, and fetches leave pending
        // deletions out: without this the items would vanish and the next
        // unrelated save would delete what the user was told stayed.
        for (const auto& item : removed) {
            context.cancelRemoval(item);
        }
        return QStringLiteral(
                   "登録の削除を保存できませんでした。\n対処: アプリを再起動してから再度お試しください。\n詳細: ") +
               errorDescription(error);
    }
    return std::nullopt;
}

}  // namespace tolvane::views
