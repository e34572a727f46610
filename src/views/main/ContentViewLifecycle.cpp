// What the main window's model does by itself once the window is shown:
// the start tasks, the scan task that follows the registered items, the
// throttled recomputation of the rows and totals, the saving of the folder
// totals and the release of a compression that waited for folder scans.

#include "views/main/ContentViewModel.h"

#include "models/RegisteredItem.h"
#include "scanning/DerivedComputation.h"
#include "scanning/FileStatusCache.h"
#include "scanning/FolderScanState.h"
#include "scanning/RecordedPathsRefresh.h"
#include "support/Log.h"
#include "views/main/CompressionGateModel.h"
#include "views/shared/SettingsNotifier.h"

#include <QSettings>
#include <QThreadPool>

#include <chrono>
#include <cstdio>
#include <utility>

namespace tolvane::views {

using scanning::DerivedAggregates;
using support::uiLog;

void ContentViewModel::windowShown() {
    if (m_shown) {
        return;
    }
    m_shown = true;
    runScanTask();
    pruneLogs();
    runStartupGateChecks();
    loadFolderSummaries();
    showAboutOnFirstLaunch();
    // The trigger handler also runs once at once.
    m_lastTriggerKey = derivedTriggerKey();
    requestDerivedRefresh();
}

void ContentViewModel::runScanTask() {
    if (m_scanTask) {
        m_scanTask->request_stop();
    }
    m_runningScanKey = scanTaskKey();
    std::stop_source task;
    m_scanTask = task;
    readIncompressiblePaths();
    // The count and the reminder follow every pass, a stopped one included.
    m_scanQueue->loadAllFolderChildren(task.get_token(), [this] {
        const auto count = static_cast<std::int64_t>(m_items.size());
        SettingsNotifier::instance().setValue(QLatin1StringView(settingsKeys::registeredItemCountCache),
                                              static_cast<qlonglong>(count));
        if (m_environment.rescheduleReminder) {
            m_environment.rescheduleReminder(m_settings.weeklyReminderEnabled(), count);
        }
    });
}

void ContentViewModel::readIncompressiblePaths() {
    scanning::SharedIncompressiblePaths before = m_scanState.incompressiblePaths();
    auto after = std::make_shared<const scanning::IncompressiblePaths>(m_environment.loadIncompressiblePaths());
    m_scanState.setIncompressiblePaths(after);
    // The folders listed before keep their rows: only a rescan would apply
    // the new records to them otherwise.
    m_recordRefresh->refresh(m_scanState.folderChildren(), std::move(before), std::move(after));
}

void ContentViewModel::deferCompression(CompressDeferral deferral) {
    m_scanState.setScanPriority(std::move(deferral.scanPriority));
    setDeferredCompression(std::move(deferral.deferred));
    if (deferral.preemptScan) {
        if (scanning::ScanActivity* activity = m_scanState.scanActivity()) {
            activity->requestPreempt();
        }
    }
    if (deferral.loadFolders) {
        m_scanQueue->loadAllFolderChildren();
    }
    if (deferral.requestRefresh) {
        requestDerivedRefresh();
    }
}

void ContentViewModel::loadChildren(const std::string& itemID) {
    const std::string wanted = standardItemID(itemID);
    for (const auto& item : m_items) {
        if (item->kind() == "folder" && standardItemID(item->id()) == wanted) {
            m_scanQueue->loadFolder(scanning::FolderItem::of(*item));
            return;
        }
    }
}

void ContentViewModel::pruneLogs() {
    // The shared reading of the two limits: a stray 0 or text never wipes the history.
    m_environment.pruneLogs(operations::HistoryRetention::read(QSettings()));
}

void ContentViewModel::runStartupGateChecks() {
    if (!m_gateModel) {
        return;
    }
    if (!m_gateModel->selfCheckPassed()) {
        m_gateModel->runSelfCheck();
    }
    m_gateModel->startStatusRefresh();
}

void ContentViewModel::loadFolderSummaries() {
    m_summaryLoad = std::jthread([this, load = m_environment.loadSummaries](const std::stop_token&) {
        FolderSummaries loaded = load();
        QMetaObject::invokeMethod(
            this, [this, loaded = std::move(loaded)]() mutable { setPreviousSummaries(std::move(loaded)); },
            Qt::QueuedConnection);
    });
}

void ContentViewModel::showAboutOnFirstLaunch() {
    // Without an About sheet to show, the mark is left alone so the user
    // still sees the sheet once when it arrives.
    if (!m_environment.canShowAbout || m_settings.hasShownFirstLaunchAbout()) {
        return;
    }
    m_settings.setHasShownFirstLaunchAbout(true);
    setFlag(Flag::showAbout, true);
}

void ContentViewModel::rescheduleReminderForSetting() {
    if (m_environment.rescheduleReminder) {
        m_environment.rescheduleReminder(m_settings.weeklyReminderEnabled(), static_cast<std::int64_t>(m_items.size()));
    }
}

void ContentViewModel::requestDerivedRefresh() {
    m_derivedScheduler->request([this](scanning::DerivedRefreshScheduler::Done done) {
        const auto started = std::chrono::system_clock::now();
        refreshDerivedAggregates([started, done = std::move(done)] {
            const std::chrono::duration<double> elapsed = std::chrono::system_clock::now() - started;
            if (elapsed.count() > 0.05) {
                char seconds[32];
                std::snprintf(seconds, sizeof seconds, "%.3f", elapsed.count());
                uiLog.debug("derived aggregates refreshed in %ss", std::string(seconds));
            }
            done();
        });
    });
}

DerivedAggregates::Input ContentViewModel::derivedInput() const {
    DerivedAggregates::Input input;
    input.topItems.reserve(m_items.size());
    for (const auto& item : m_items) {
        input.topItems.push_back(scanning::TopItemRef::fromItem(*item));
    }
    // Shared row lists and a shared snapshot of the cache: nothing here
    // grows with the number of files. A folder that could not be listed
    // shows its remembered totals, not the empty list its load left.
    const std::set<std::string> failed = failedFolderIDs();
    for (const auto& [id, rows] : m_scanState.folderChildren()) {
        if (!failed.contains(standardItemID(id))) {
            input.children.emplace(standardItemID(id), rows);
        }
    }
    input.entries = m_environment.cache->entries();
    input.kindFilter = m_settings.kindFilter();
    input.statusFilter = m_settings.statusFilter();
    input.sizeFilter = m_settings.sizeFilter();
    input.minStars = m_settings.minStars();
    input.searchQuery = m_searchQuery;
    input.sortOrder = m_sortOrder;
    input.minBytes = DerivedAggregates::defaultMinBytes;
    input.maxBytes = DerivedAggregates::defaultMaxBytes;
    for (const auto& [id, summary] : m_previousSummaries) {
        input.previousSummaries.emplace(standardItemID(id), summary);
    }
    for (const auto& id : failed) {
        if (const auto saved = m_savedSummaries.find(id); saved != m_savedSummaries.end()) {
            input.previousSummaries.insert_or_assign(id, saved->second);
        }
    }
    return input;
}

std::set<std::string> ContentViewModel::failedFolderIDs() const {
    std::set<std::string> failed;
    for (const auto& [id, rows] : m_scanState.folderChildren()) {
        if (m_scanState.folderCondition(id) == scanning::ScanState::FolderCondition::failed) {
            failed.insert(standardItemID(id));
        }
    }
    return failed;
}

void ContentViewModel::refreshDerivedAggregates(std::function<void()> done) {
    emit derivedRefreshStarted();
    m_computation->start(derivedInput(), [this, done = std::move(done)](DerivedAggregates::Result result) {
        applyDerivedResult(std::move(result));
        if (done) {
            done();
        }
    });
}

void ContentViewModel::applyDerivedResult(DerivedAggregates::Result result) {
    m_folderAggregateCache = std::move(result.folderAggregates);
    m_derivedReductionStats = result.reductionStats;
    m_derivedCompressableTotals = result.compressableTotals;
    // The old rows are freed by the next computation's worker.
    m_computation->retire(std::exchange(m_displayRowsCache, std::move(result.displayRows)));
    emit derivedAggregatesChanged();
    updateGuidance();
    saveFolderSummariesIfReady(m_folderAggregateCache);
    releaseDeferredCompressionIfReady();
}

void ContentViewModel::saveFolderSummariesIfReady(
    const std::unordered_map<std::string, scanning::FolderAggregate>& aggregates) {
    if (!m_scanState.summarySavePending()) {
        return;
    }
    if (m_scanState.scanActivity() != nullptr || m_operations->operationProgress() != nullptr) {
        return;
    }
    // A folder that could not be listed keeps the totals it had: an
    // unmounted volume or a folder moved away says nothing about its files.
    const std::set<std::string> failed = failedFolderIDs();
    std::vector<std::string> folders;
    for (const auto& item : m_items) {
        if (item->kind() == "folder") {
            folders.push_back(standardItemID(item->id()));
        }
    }
    if (!folders.empty()) {
        if (aggregates.empty() && failed.size() < folders.size()) {
            return;
        }
        for (const auto& id : folders) {
            if (failed.contains(id)) {
                continue;
            }
            const auto found = aggregates.find(id);
            if (found == aggregates.end() || found->second.inspectedCount() < found->second.totalCount) {
                return;
            }
        }
    }
    m_scanState.setSummarySavePending(false);
    const auto now = m_environment.now();
    FolderSummaries summaries;
    for (const auto& id : folders) {
        if (failed.contains(id)) {
            if (const auto saved = m_savedSummaries.find(id); saved != m_savedSummaries.end()) {
                summaries.emplace(id, saved->second);
                continue;
            }
            for (const auto& [previousID, summary] : m_previousSummaries) {
                if (standardItemID(previousID) == id) {
                    summaries.emplace(id, summary);
                }
            }
            continue;
        }
        const auto& aggregate = aggregates.at(id);
        registration::FolderSummary summary;
        summary.fileCount = aggregate.totalCount;
        summary.compressedCount = aggregate.compressedCount;
        summary.compressableCount = aggregate.compressableCount;
        summary.compressableBytes = aggregate.compressableBytes;
        summary.totalLogical = aggregate.totalLogical;
        summary.totalPhysical = aggregate.totalPhysical;
        summary.checkedAt = now;
        summaries.emplace(id, summary);
    }
    std::set<std::string> keep;
    for (const auto& item : m_items) {
        keep.insert(standardItemID(item->id()));
    }
    m_savedSummaries = summaries;
    // A folder whose files are listed again (a rescan, a folder that cannot
    // be listed) shows the totals just saved, not older ones from the
    // window's start: a run's savings never turn back into figures from
    // before it. No row shows them now (every folder saved has its files
    // listed), so the rows need not be built again for them.
    if (summaries != m_previousSummaries) {
        m_previousSummaries = summaries;
        emit previousSummariesChanged();
        updateGuidance();
    }
    // Not owned by the window: a save that has started finishes after it closes.
    QThreadPool::globalInstance()->start([save = m_environment.saveSummaries, summaries = std::move(summaries),
                                          keep = std::move(keep)] { save(summaries, keep); });
}

void ContentViewModel::releaseDeferredCompressionIfReady() {
    if (!m_deferredCompression || m_operations->operationProgress() != nullptr) {
        return;
    }
    std::optional<std::string> scanningID;
    if (const auto* activity = m_scanState.scanActivity(); activity != nullptr && activity->folderID()) {
        scanningID = standardItemID(*activity->folderID());
    }
    // A folder that could not be listed has nothing more to wait for.
    const std::set<std::string> failed = failedFolderIDs();
    std::map<std::string, scanning::FolderScanState> states;
    for (const auto& raw : m_deferredCompression->waitingFolderIDs) {
        const std::string id = standardItemID(raw);
        scanning::FolderScanState state = scanning::FolderScanState::scanning;
        if (failed.contains(id)) {
            state = scanning::FolderScanState::scanned;
        } else if (scanningID && *scanningID == id) {
            state = scanning::FolderScanState::scanning;
        } else if (const auto found = m_folderAggregateCache.find(id); found == m_folderAggregateCache.end()) {
            state = scanning::FolderScanState::unscanned;
        } else if (found->second.inspectedCount() >= found->second.totalCount) {
            state = scanning::FolderScanState::scanned;
        }
        states.emplace(raw, state);
    }
    if (!operations::DeferredCompression::allFoldersScanned(m_deferredCompression->waitingFolderIDs, states)) {
        return;
    }
    const std::set<std::string> rowIDs = m_deferredCompression->rowIDs;
    setDeferredCompression(std::nullopt);
    // The targets as the rows stand now, the way the table's own request takes them.
    const std::vector<scanning::DisplayRow> rows =
        SelectionActions::compressTargets(selectionContext(), RowIDSet(rowIDs.begin(), rowIDs.end()));
    // The gate and the large-run confirmation apply again.
    m_operations->requestOperation(operations::ActiveOperation::Kind::compress, rows);
}

}  // namespace tolvane::views
