/*
 * Re-inspects the listed files whose incompressible record was added or dropped. Each refresh()
 * starts a thread that compares the two record sets, inspects the affected rows against the newer
 * set and queues a single cache update for the GUI thread. The worker list is touched only by the
 * object's own thread, and a per-worker flag tells it which threads have finished.
 */
#include "scanning/RecordedPathsRefresh.h"

#include "compression/FileCompressionInspector.h"
#include "scanning/FileStatusCache.h"

#include <QMetaObject>

#include <filesystem>
#include <string>
#include <utility>

namespace tolvane::scanning {

std::vector<DisplayRow> rowsWithChangedRecords(const ScanState::FolderChildren& folders,
                                               const IncompressiblePaths& before, const IncompressiblePaths& after) {
    // The symmetric difference: with before {a, b} and after {b, c} it holds a and c, while b kept
    // its record and is left out.
    IncompressiblePaths changed;
    for (const std::string& path : before) {
        if (!after.contains(path)) {
            changed.insert(path);
        }
    }
    for (const std::string& path : after) {
        if (!before.contains(path)) {
            changed.insert(path);
        }
    }
    std::vector<DisplayRow> rows;
    if (changed.empty()) {
        return rows;
    }
    for (const auto& [itemID, children] : folders) {
        // A folder entry may have no children list, which is skipped.
        if (!children) {
            continue;
        }
        for (const DisplayRow& row : *children) {
            if (row.kind() == DisplayRow::DisplayKind::file && changed.contains(std::string(row.url()))) {
                rows.push_back(row);
            }
        }
    }
    return rows;
}

RecordedPathsRefresh::RecordedPathsRefresh(FileStatusCache& cache, FileInspection inspect, QObject* parent)
    : QObject(parent), m_cache(&cache), m_inspect(std::move(inspect)) {
    if (!m_inspect) {
        m_inspect = [](const std::filesystem::path& url) { return compression::FileCompressionInspector::inspect(url); };
    }
}

// Clearing the list destroys each jthread, which requests its stop and joins it. A worker notices
// the stop only between files, so this can wait for the inspection in hand.
RecordedPathsRefresh::~RecordedPathsRefresh() {
    // Joined before the QObject goes: a worker's queued call targets `this`.
    m_workers.clear();
}

void RecordedPathsRefresh::refresh(ScanState::FolderChildren folders, SharedIncompressiblePaths before,
                                   SharedIncompressiblePaths after) {
    if (!before || !after || before == after || folders.empty()) {
        return;
    }
    // Drops finished workers so the list doesn't grow with every refresh. The flag is the last
    // thing a worker sets, so the join hidden in the erase is short.
    std::erase_if(m_workers, [](const Worker& worker) { return worker.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The thread owns its copies of the folders, records and inspection function, so later changes
    // on the GUI thread don't reach it.
    std::jthread thread([this, done, inspect = m_inspect, folders = std::move(folders), before = std::move(before),
                         after = std::move(after)](const std::stop_token& stop) {
        const IncompressibleRule recorded = incompressibleRule(after);
        std::vector<FileStatusCache::Update> updates;
        for (const DisplayRow& row : rowsWithChangedRecords(folders, *before, *after)) {
            if (stop.stop_requested()) {
                break;
            }
            const FileStatusCache::Stamp stamp = FileStatusCache::nextStamp();
            InspectionOutcome outcome = inspectFile(std::filesystem::path(std::string(row.url())), inspect, recorded);
            updates.push_back({std::string(row.id()), std::move(outcome.entry), stamp});
        }
        // After a stop, the rows inspected so far are still posted.
        if (!updates.empty()) {
            QMetaObject::invokeMethod(
                this,
                [this, updates = std::move(updates)]() mutable {
                    if (m_cache) {
                        m_cache->apply(std::move(updates));
                    }
                },
                Qt::QueuedConnection);
        }
        done->store(true);
    });
    m_workers.push_back({std::move(done), std::move(thread)});
}

}  // namespace tolvane::scanning
