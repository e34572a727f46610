#pragma once
// Everything the main window knows, without a widget: the registered items
// (newest first, fetched again when the store reports a change), the stored
// settings, the view state (sheet flags, search text, selection, sort
// order, the remembered folder totals, the results of the last
// recomputation), and the window's long-lived objects: the gate model, the
// scanning state with its scan pass, the operation controller, the refresh
// scheduler and the background computation of the rows and totals.
//
// Qt re-evaluates nothing by itself, so the model does what a declarative
// view would: after every change of one of its inputs it rebuilds the
// derived-refresh key and asks for one recomputation when the key differs,
// and it rebuilds the guidance and signals it only when it differs.
//
// What happens over time is started by windowShown(): the scan task (again
// whenever the registered items change), history pruning, the gate's
// self-check and stop-list refresh, the loading of the remembered folder
// totals and the About sheet on the very first launch.
//
// GUI thread only. Background results come back as queued calls with the
// model as context, and every worker the model owns is stopped and joined
// when it goes away, so a result never reaches a destroyed model. A
// folder-summary save runs on the global thread pool and finishes even
// after the window has closed.

#include "operations/DeferredCompression.h"
#include "operations/HistoryRetention.h"
#include "operations/OperationController.h"
#include "operations/RunRows.h"
#include "registration/FolderSummary.h"
#include "scanning/DerivedAggregates.h"
#include "scanning/DerivedRefreshScheduler.h"
#include "scanning/DisplayRowPredicate.h"
#include "scanning/FolderScanQueue.h"
#include "scanning/ScanState.h"
#include "views/main/ContentViewSettings.h"
#include "views/main/ContentViewValues.h"
#include "views/main/Guidance.h"
#include "views/main/RowSelection.h"
#include "views/main/SelectionActions.h"

#include <QObject>
#include <QVariant>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tolvane::models {
class ModelContainer;
class ModelContext;
class RegisteredItem;
}  // namespace tolvane::models

namespace tolvane::scanning {
class DerivedComputation;
class FileStatusCache;
class RecordedPathsRefresh;
}  // namespace tolvane::scanning

namespace tolvane::views {

class CompressionGateModel;

using RegisteredItems = std::vector<std::shared_ptr<models::RegisteredItem>>;
using FolderSummaries = std::map<std::string, registration::FolderSummary>;

// What the model uses of the rest of the application. `cache` and `runs`
// are required: the constructor throws std::invalid_argument naming what is
// missing. The other members have a default that does the real thing over
// `context` and the standard places, so tests replace exactly what they fake.
struct ContentModelEnvironment {
    scanning::FileStatusCache* cache = nullptr;
    // The store; null: no registered items, no history.
    models::ModelContext* context = nullptr;
    // The container of `context`, observed for changes of the registered items.
    models::ModelContainer* container = nullptr;
    // The registered items, newest `registeredAt` first. Default: fetched
    // from `context` (nothing when it cannot be read).
    std::function<RegisteredItems()> fetchItems;
    // Calls `changed` after every save that changed the registered items
    // (saves happen on the GUI thread, where the store lives); the returned
    // holder keeps the subscription. Default: observes `container`.
    std::function<std::shared_ptr<void>(std::function<void()> changed)> observeItems;
    // Default: a model over the real gate inputs is not built here (that
    // needs the application); no gate model means compression is blocked.
    std::function<std::unique_ptr<CompressionGateModel>()> makeGateModel;
    // Reschedules the weekly reminder.
    std::function<void(bool enabled, std::int64_t count)> rescheduleReminder;
    // The recorded incompressible paths. Default: read from `context`.
    std::function<scanning::IncompressiblePaths()> loadIncompressiblePaths;
    // History pruning. Default: over `context`.
    std::function<void(const operations::HistoryRetention&)> pruneLogs;
    // Loads one folder for the scan pass. Default: the real folder load on `cache`.
    scanning::FolderScanQueue::FolderLoader folderLoader;
    // The folder-summary file; both run off the GUI thread. Default: the
    // store at its standard place.
    std::function<FolderSummaries()> loadSummaries;
    std::function<void(const FolderSummaries&, const std::set<std::string>& keep)> saveSummaries;
    // The wall clock of remembered check times.
    std::function<std::chrono::system_clock::time_point()> now;
    // The refresh scheduler's clock and sleep; defaults: the continuous clock.
    scanning::DerivedRefreshScheduler::Now schedulerNow;
    scanning::DerivedRefreshScheduler::Sleep schedulerSleep;
    // Whether an About sheet exists to be opened on the first launch.
    bool canShowAbout = true;
    // The runs' engine, sleep prevention and memory readings (cache,
    // context, gate and retention are filled in by the model).
    operations::RunServices runs;
};

// A compress request that must wait for folders, and what it sets going.
struct CompressDeferral {
    operations::DeferredCompression deferred;
    // The new scan order: the folders still to list first.
    std::vector<std::string> scanPriority;
    bool preemptScan = false;     // the running pass moves on to the first of them
    bool loadFolders = false;     // no pass runs: start one
    bool requestRefresh = false;  // all are listed: recompute the totals so the request can be released
};

// An item identifier in its standard upper-case form (as given when it is not a UUID).
[[nodiscard]] std::string standardItemID(const std::string& id);

class ContentViewModel final : public QObject {
    Q_OBJECT
public:
    // Sheets and alerts without an object of their own.
    enum class Flag { showStorageStatus, showSearchSheet, showAbout, showWizard, showCompressAllFromMenu };
    Q_ENUM(Flag)

    explicit ContentViewModel(ContentModelEnvironment environment, QObject* parent = nullptr);
    ~ContentViewModel() override;

    // --- environment and store query
    [[nodiscard]] scanning::FileStatusCache& cache() const { return *m_environment.cache; }
    [[nodiscard]] models::ModelContext* modelContext() const { return m_environment.context; }
    [[nodiscard]] const RegisteredItems& items() const { return m_items; }
    // Fetches the registered items again and signals.
    void reloadItems();

    // --- settings and long-lived objects
    [[nodiscard]] ContentViewSettings& settings() { return m_settings; }
    [[nodiscard]] const ContentViewSettings& settings() const { return m_settings; }
    [[nodiscard]] CompressionGateModel* gateModel() const { return m_gateModel.get(); }
    [[nodiscard]] scanning::ScanState& scanState() { return m_scanState; }
    [[nodiscard]] const scanning::ScanState& scanState() const { return m_scanState; }
    [[nodiscard]] scanning::FolderScanQueue& scanQueue() { return *m_scanQueue; }
    [[nodiscard]] operations::OperationController& operations() { return *m_operations; }
    [[nodiscard]] const operations::OperationController& operations() const { return *m_operations; }
    [[nodiscard]] scanning::DerivedRefreshScheduler& derivedScheduler() { return *m_derivedScheduler; }

    // --- view state
    [[nodiscard]] const std::string& searchQuery() const { return m_searchQuery; }
    void setSearchQuery(std::string value);
    // The message of the window's "エラー" alert; the scan and the runs report here.
    [[nodiscard]] const std::optional<std::string>& errorMessage() const { return m_errorMessage; }
    void setErrorMessage(std::optional<std::string> value);
    [[nodiscard]] const std::optional<IdentifiedURL>& folderToRegister() const { return m_folderToRegister; }
    void setFolderToRegister(std::optional<IdentifiedURL> value);
    [[nodiscard]] bool flag(Flag which) const;
    void setFlag(Flag which, bool value);
    [[nodiscard]] const std::optional<PendingCloudWarning>& pendingCloudWarning() const {
        return m_pendingCloudWarning;
    }
    void setPendingCloudWarning(std::optional<PendingCloudWarning> value);
    [[nodiscard]] const std::optional<AIAskTarget>& askAITarget() const { return m_askAITarget; }
    void setAskAITarget(std::optional<AIAskTarget> value);
    [[nodiscard]] const std::optional<operations::DeferredCompression>& deferredCompression() const {
        return m_deferredCompression;
    }
    void setDeferredCompression(std::optional<operations::DeferredCompression> value);
    // Records a waiting compress request, raises its folders in the scan
    // order and has them listed soon.
    void deferCompression(CompressDeferral deferral);
    // Lists one registered folder again (its item identifier) and inspects
    // its files, without starting a pass; nothing when no such folder is
    // registered.
    void loadChildren(const std::string& itemID);
    // The table's selection, a snapshot shared with the table.
    [[nodiscard]] const RowSelection& selection() const { return m_selection; }
    void setSelection(RowSelection value);
    [[nodiscard]] const scanning::RowSortOrder& sortOrder() const { return m_sortOrder; }
    void setSortOrder(scanning::RowSortOrder value);
    // The table's column layout, stored as "mainTableColumns" (the last
    // window closed wins).
    [[nodiscard]] QVariant columnCustomization() const;
    void setColumnCustomization(const QVariant& value);
    [[nodiscard]] const FolderSummaries& previousSummaries() const { return m_previousSummaries; }
    // The folders (standard identifiers) whose last load could not list them.
    [[nodiscard]] std::set<std::string> failedFolderIDs() const;
    void setPreviousSummaries(FolderSummaries value);

    // The results of the last recomputation.
    [[nodiscard]] const std::unordered_map<std::string, scanning::FolderAggregate>& folderAggregateCache() const {
        return m_folderAggregateCache;
    }
    // Null until the first recomputation.
    [[nodiscard]] const scanning::SharedDisplayRows& displayRowsCache() const { return m_displayRowsCache; }
    [[nodiscard]] const scanning::DerivedAggregates::ReductionStats& derivedReductionStats() const {
        return m_derivedReductionStats;
    }
    [[nodiscard]] const scanning::DerivedAggregates::CompressableTotals& derivedCompressableTotals() const {
        return m_derivedCompressableTotals;
    }

    // --- derived values
    // True when the gate's decision is anything but `allowed` (also when
    // there is no gate model).
    [[nodiscard]] bool isCompressionBlocked() const;
    [[nodiscard]] DerivedTriggerKey derivedTriggerKey() const;
    [[nodiscard]] scanning::DisplayRowPredicate rowPredicate() const;
    // Item id, "-", kind, "-", subfolder flag, per item in query order, joined with "|".
    [[nodiscard]] std::string scanTaskKey() const;
    [[nodiscard]] GuidanceInput guidanceInput() const;
    // What the selection functions read: the shown rows, a snapshot of the
    // cache, the loaded folder rows and their totals.
    [[nodiscard]] SelectionContext selectionContext() const;
    // What a compress-all run takes from the window: the items in their
    // order, the loaded rows per folder and the shown rows.
    [[nodiscard]] operations::CompressAllInput compressAllInput() const;
    [[nodiscard]] const Guidance& guidance() const { return m_guidance; }

    // --- lifecycle (ContentViewLifecycle.cpp)
    // The window is shown: the five start tasks in order, then the first
    // refresh request. Only the first call does anything.
    void windowShown();
    [[nodiscard]] bool hasBeenShown() const { return m_shown; }
    void runScanTask();
    // Reads the files recorded as not shrinking for the inspections to come,
    // and inspects again the listed files whose record changed since the
    // last read.
    void readIncompressiblePaths();
    void pruneLogs();
    void runStartupGateChecks();
    void loadFolderSummaries();
    void showAboutOnFirstLaunch();
    void rescheduleReminderForSetting();
    void requestDerivedRefresh();
    // One recomputation; `done` runs on the GUI thread once its results,
    // the summary save and the release of a waiting compression are done.
    void refreshDerivedAggregates(std::function<void()> done = {});
    void saveFolderSummariesIfReady(const std::unordered_map<std::string, scanning::FolderAggregate>& aggregates);
    void releaseDeferredCompressionIfReady();

signals:
    void itemsChanged();
    void searchQueryChanged();
    void errorMessageChanged();
    void folderToRegisterChanged();
    void flagChanged(tolvane::views::ContentViewModel::Flag which);
    void pendingCloudWarningChanged();
    void askAITargetChanged();
    void deferredCompressionChanged();
    void selectionChanged();
    void sortOrderChanged();
    void columnCustomizationChanged();
    void previousSummariesChanged();
    // The four results of a recomputation have been applied.
    void derivedAggregatesChanged();
    void guidanceChanged();
    // A recomputation has started on this input's search text (for
    // observers that follow the refresh rate).
    void derivedRefreshStarted();

private:
    void connectInputs();
    void derivedInputChanged();
    void updateGuidance();
    void itemsReplaced();
    void scanActivityReplaced();
    void applyDerivedResult(scanning::DerivedAggregates::Result result);
    [[nodiscard]] scanning::DerivedAggregates::Input derivedInput() const;
    [[nodiscard]] std::vector<scanning::ScanItem> scanItems() const;
    void fillDefaults();

    ContentModelEnvironment m_environment;
    ContentViewSettings m_settings;
    RegisteredItems m_items;
    std::shared_ptr<void> m_itemsSubscription;
    std::unique_ptr<CompressionGateModel> m_gateModel;
    scanning::ScanState m_scanState;
    std::unique_ptr<scanning::FolderScanQueue> m_scanQueue;
    std::unique_ptr<scanning::RecordedPathsRefresh> m_recordRefresh;
    std::unique_ptr<operations::OperationController> m_operations;
    std::unique_ptr<scanning::DerivedRefreshScheduler> m_derivedScheduler;
    std::unique_ptr<scanning::DerivedComputation> m_computation;

    std::string m_searchQuery;
    std::optional<std::string> m_errorMessage;
    std::optional<IdentifiedURL> m_folderToRegister;
    std::set<Flag> m_flags;
    std::optional<PendingCloudWarning> m_pendingCloudWarning;
    std::optional<AIAskTarget> m_askAITarget;
    std::optional<operations::DeferredCompression> m_deferredCompression;
    RowSelection m_selection;
    scanning::RowSortOrder m_sortOrder{scanning::RowSortComparator{scanning::SortColumn::name, true}};
    FolderSummaries m_previousSummaries;
    // The totals this window saved last (standard identifiers): a folder that
    // cannot be listed later on shows and keeps them.
    FolderSummaries m_savedSummaries;
    std::unordered_map<std::string, scanning::FolderAggregate> m_folderAggregateCache;
    scanning::SharedDisplayRows m_displayRowsCache;
    scanning::DerivedAggregates::ReductionStats m_derivedReductionStats;
    scanning::DerivedAggregates::CompressableTotals m_derivedCompressableTotals;

    std::optional<DerivedTriggerKey> m_lastTriggerKey;
    Guidance m_guidance;
    bool m_shown = false;
    std::string m_runningScanKey;
    std::optional<std::stop_source> m_scanTask;
    std::jthread m_summaryLoad;
    QObject* m_observedActivity = nullptr;
};

}  // namespace tolvane::views
