/*
 * Computes what a list of registered items displays: the filtered and sorted rows, the totals of
 * each loaded folder, the compressible totals and the bytes already saved. compute() builds one
 * Computation per call, whose run() goes through the items once and sends the files of a loaded
 * folder through passFolder(). Filters narrow the rows and the saved bytes, but not the folder
 * totals or the compressible totals. Two path sets, shared by single files and folder contents,
 * keep a file reached by several routes from being counted twice in the overall figures.
 */
#include "scanning/DerivedAggregates.h"

#include "compression/ExtensionCategory.h"
#include "scanning/DisplayRowPredicate.h"
#include "scanning/StandardPaths.h"

#include <unordered_set>

namespace tolvane::scanning {

namespace {

using Status = compression::FileCompressionStatus::Kind;

// Adds one file row with its entry to a folder's totals.
void addToAggregate(FolderAggregate& totals, const DisplayRow& row, const FileStatusEntry& entry,
                    std::uint64_t minBytes, std::uint64_t maxBytes) {
    totals.totalCount += 1;
    totals.starsHistogram[row.stars()] += 1;
    // Both limits are inclusive. With limits 100 and 1000, a file of 99 bytes is counted nowhere
    // here, files of 100 and 1000 are compressible, and one of 1001 adds to oversizedCount but not
    // to compressableBytes.
    const auto countCompressible = [&](std::uint64_t size) {
        if (size < minBytes) {
            return;
        }
        if (size <= maxBytes) {
            totals.compressableCount += 1;
            totals.compressableBytes += size;
        } else {
            totals.oversizedCount += 1;
        }
    };
    switch (entry.kind()) {
    case FileStatusEntry::Kind::error:
    case FileStatusEntry::Kind::notFound: totals.errorCount += 1; return;
    // Without a loaded entry the row's own size has to do. It adds to the logical total but not to
    // the physical one, so the two totals do not cover the same files while some are uninspected.
    case FileStatusEntry::Kind::notInspected:
        if (const auto size = row.logicalSize()) {
            totals.totalLogical += *size;
            if (row.isCompressed() == false) {
                countCompressible(*size);
            }
        }
        return;
    case FileStatusEntry::Kind::loaded: break;
    }
    const auto& info = *entry.loadedInfo();
    totals.totalLogical += info.logicalSize;
    totals.totalPhysical += info.physicalSize;
    switch (info.status.kind) {
    case Status::compressed: totals.compressedCount += 1; break;
    case Status::sharedClone:
    case Status::incompressible: totals.incompressibleCount += 1; break;
    case Status::datalessCloud: totals.datalessCount += 1; break;
    case Status::uncompressed:
        // Counted whatever the size, so uncompressedCount can exceed compressableCount and
        // oversizedCount together: files below the minimum make the difference.
        totals.uncompressedCount += 1;
        countCompressible(info.logicalSize);
        break;
    }
}

// One computation's working state.
class Computation {
public:
    explicit Computation(const DerivedAggregates::Input& input)
        : m_input(input),
          m_predicate(input.kindFilter, input.statusFilter, input.sizeFilter, input.minStars, input.searchQuery),
          m_active(m_predicate.isActive()) {}

    DerivedAggregates::Result run(const std::stop_token& stop);

private:
    // The file rows of one registered folder: its totals (once per folder),
    // its compressible offers and, for a shown folder row, the rows it
    // discloses and its saved bytes. One entry lookup per row.
    void passFolder(const std::string& itemID, const DisplayRows& rows, bool aggregate, DisplayRow* shown);
    void offerCompressible(std::string_view path, const FileStatusEntry& entry);
    void countReduction(std::string_view path, const FileStatusEntry& entry);
    bool passesChildTest(const DisplayRow& row, const FileStatusEntry& entry) const;
    // The row of a registered item (step by step as the filters allow),
    // or false when the filters hide it.
    bool buildTopRow(const TopItemRef& item, DisplayRow& row) const;

    const DerivedAggregates::Input& m_input;
    // Must stay declared before m_active, whose initializer calls isActive() on it; members are
    // initialized in declaration order.
    DisplayRowPredicate m_predicate;
    bool m_active;
    StandardPathSet m_seen;   // counted in the saved bytes
    StandardPathSet m_found;  // counted in the compressible totals
    DerivedAggregates::Result m_result;
};

void Computation::offerCompressible(std::string_view path, const FileStatusEntry& entry) {
    const auto* info = entry.loadedInfo();
    if (info == nullptr || info->status.kind != Status::uncompressed || info->logicalSize < m_input.minBytes ||
        info->logicalSize > m_input.maxBytes) {
        return;
    }
    // The path is entered only after the status and size tests, so the set holds just the files
    // that were counted. Unlike in the folder totals, files above the maximum leave no trace here.
    if (m_found.insert(path)) {
        m_result.compressableTotals.count += 1;
        m_result.compressableTotals.bytes += info->logicalSize;
    }
}

void Computation::countReduction(std::string_view path, const FileStatusEntry& entry) {
    const auto* info = entry.loadedInfo();
    if (info == nullptr || info->status.kind != Status::compressed || !m_seen.insert(path)) {
        return;
    }
    // Subtracted as signed numbers because a file can take more space than its length: 4000 bytes
    // stored in 4096 give -96, which is left out, where unsigned arithmetic would wrap to a huge
    // saving.
    const auto saved = static_cast<std::int64_t>(info->logicalSize) - static_cast<std::int64_t>(info->physicalSize);
    if (saved > 0) {
        m_result.reductionStats.bytes += saved;
        m_result.reductionStats.count += 1;
    }
}

bool Computation::passesChildTest(const DisplayRow& row, const FileStatusEntry& entry) const {
    // The folder filter rejects every child row, files included, so under it a registered folder
    // is shown without disclosed rows.
    return m_predicate.kindFilter() != KindFilter::folder && m_predicate.starsMatch(row.stars()) &&
           m_predicate.statusMatches(entry) && m_predicate.sizeMatches(entry) &&
           m_predicate.nameMatches(row.displayName());
}

void Computation::passFolder(const std::string& itemID, const DisplayRows& rows, bool aggregate, DisplayRow* shown) {
    FolderAggregate totals;
    DisplayRows selected;
    for (const DisplayRow& row : rows) {
        const bool isFile = row.kind() == DisplayRow::DisplayKind::file;
        // Rows that are not files add nothing to the totals, so when the folder is hidden they are
        // skipped before the entry lookup.
        if (!isFile && shown == nullptr) {
            continue;
        }
        const FileStatusEntry& entry = m_input.entries.entry(row.statusKey());
        if (isFile) {
            if (aggregate) {
                addToAggregate(totals, row, entry, m_input.minBytes, m_input.maxBytes);
            }
            offerCompressible(row.url(), entry);
        }
        if (shown == nullptr) {
            continue;
        }
        if (m_active) {
            if (!passesChildTest(row, entry)) {
                // A row rejected here also misses countReduction() below, so the saved bytes cover
                // just the disclosed files. Its share in the folder totals and compressible totals
                // has already been taken.
                continue;
            }
            DisplayRow refreshed = row;
            refreshed.setStatusFigures(entry);
            if (refreshed.folderAggregate() || refreshed.previousSummary()) {
                refreshed.setFolderAggregate(std::nullopt);
                refreshed.setPreviousSummary(std::nullopt);
            }
            selected.push_back(std::move(refreshed));
        }
        if (isFile) {
            countReduction(row.url(), entry);
        }
    }
    if (aggregate) {
        m_result.folderAggregates.emplace(itemID, std::move(totals));
    }
    // Without active filters nothing was copied, and run() attaches the original list instead.
    // When no row passes, the folder's row gets no children but stays in the result.
    if (shown != nullptr && m_active && !selected.empty()) {
        shown->setChildren(std::make_shared<const DisplayRows>(std::move(selected)));
    }
}

bool Computation::buildTopRow(const TopItemRef& item, DisplayRow& row) const {
    // A kind other than "file" and "folder" is treated as a file here, yet both kind filters hide
    // it because they compare the exact text.
    const bool isFile = item.kind != "folder";
    if ((m_predicate.kindFilter() == KindFilter::file && item.kind != "file") ||
        (m_predicate.kindFilter() == KindFilter::folder && item.kind != "folder")) {
        return false;
    }
    if (!m_predicate.nameMatches(item.displayName)) {
        return false;
    }
    const FileStatusEntry& entry = m_input.entries.entry(item.id);
    // Star, status and size filters test file items only. A registered folder has to pass just the
    // kind and name filters; the others act on its children in passFolder().
    if (isFile) {
        if (m_predicate.minStars() >= 1) {
            const auto category = compression::classify(pathExtension(item.displayName));
            if (category == compression::ExtensionCategory::unknown ||
                compression::stars(category) < m_predicate.minStars()) {
                return false;
            }
        }
        if (!m_predicate.statusMatches(entry) || !m_predicate.sizeMatches(entry)) {
            return false;
        }
    }
    // Asked for after all the tests, so that items the filters hide cost no attribute lookup.
    const auto attributes = fileAttributes(item.url, isFile);
    DisplayRow::Fields fields;
    fields.id = item.id;
    fields.displayName = item.displayName;
    fields.kind = isFile ? DisplayRow::DisplayKind::file : DisplayRow::DisplayKind::folder;
    fields.url = item.url;
    fields.mtime = attributes.mtime;
    fields.logicalSize = attributes.size;
    fields.registeredItemID = item.itemID;
    fields.stars = item.stars;
    row = DisplayRow(fields);
    row.setStatusFigures(entry);
    return true;
}

DerivedAggregates::Result Computation::run(const std::stop_token& stop) {
    DisplayRows rows;
    rows.reserve(m_input.topItems.size());
    std::unordered_set<std::string> aggregated;
    bool stopped = false;
    for (const TopItemRef& item : m_input.topItems) {
        // A stop request is looked at once per item and then holds for the rest. No further rows
        // are built and no further savings counted, but the loop goes on, so folder totals and
        // compressible totals still cover all items.
        stopped = stopped || stop.stop_requested();
        const bool isFolder = item.kind == "folder";
        DisplayRow row;
        const bool shown = !stopped && buildTopRow(item, row);
        const FileStatusEntry& entry = m_input.entries.entry(item.id);
        if (!isFolder) {
            offerCompressible(item.url, entry);
            if (shown) {
                countReduction(item.url, entry);
            }
        } else {
            const auto list = m_input.children.find(item.itemID);
            // A folder whose contents are not loaded shows the summary of an earlier time, if
            // there is one, in place of totals.
            if (list == m_input.children.end() || !list->second) {
                if (shown) {
                    if (auto summary = m_input.previousSummaries.find(item.itemID);
                        summary != m_input.previousSummaries.end()) {
                        row.setPreviousSummary(summary->second);
                    }
                }
            } else {
                // True only at the first item with this ID. A second one reuses the stored totals,
                // which is why the at() below finds them in both cases.
                const bool aggregate = aggregated.insert(item.itemID).second;
                passFolder(item.itemID, *list->second, aggregate, shown ? &row : nullptr);
                if (shown) {
                    row.setFolderAggregate(m_result.folderAggregates.at(item.itemID));
                    if (!m_active && !list->second->empty()) {
                        // The loaded list is shared, not copied, since without filters the rows
                        // are disclosed as they are.
                        row.setChildren(list->second);
                    }
                }
            }
        }
        if (shown) {
            rows.push_back(std::move(row));
        }
    }
    // Folders loaded for items no longer registered keep their totals.
    for (const auto& [itemID, list] : m_input.children) {
        // These lists go into the folder totals alone; their files reach neither the compressible
        // totals nor the saved bytes.
        if (list && !aggregated.contains(itemID)) {
            m_result.folderAggregates.emplace(
                itemID, DerivedAggregates::aggregate(*list, m_input.minBytes, m_input.maxBytes, m_input.entries));
        }
    }
    sortRows(rows, m_input.sortOrder);
    m_result.displayRows = std::make_shared<const DisplayRows>(std::move(rows));
    // A member is not moved by a plain return, so the move is spelled out. It leaves m_result
    // emptied, and run() is therefore good for one call per Computation.
    return std::move(m_result);
}

}  // namespace

// Uses the same addToAggregate() as passFolder(), so a folder gets equal totals by either route.
// Rows that are not files are skipped.
FolderAggregate DerivedAggregates::aggregate(const DisplayRows& children, std::uint64_t minBytes,
                                             std::uint64_t maxBytes, const StatusEntries& entries) {
    FolderAggregate totals;
    for (const DisplayRow& row : children) {
        if (row.kind() == DisplayRow::DisplayKind::file) {
            addToAggregate(totals, row, entries.entry(row.statusKey()), minBytes, maxBytes);
        }
    }
    return totals;
}

DerivedAggregates::Result DerivedAggregates::compute(const Input& input, std::stop_token stop) {
    // Computation keeps a reference to the input, which has to stay alive and unchanged until
    // run() returns.
    Computation computation(input);
    return computation.run(stop);
}

}  // namespace tolvane::scanning
