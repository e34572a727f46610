/*
 * Builds the main window's model from a supplied environment, keeps its view state and turns
 * change signals from the store, cache, scan, settings and runs into follow-up work. Most inputs
 * funnel into derivedInputChanged, which compares a small key with the last one and asks for new
 * rows only when it differs; the guidance is rebuilt separately and announced only when it
 * changed. Nothing is recomputed or scanned until the window has been shown. Construction and
 * teardown are order-sensitive: the hooks and parts must exist before signals are connected, and
 * the parts that call back into the model go before the state they use.
 */
#include "views/main/ContentViewModel.h"

#include "models/ModelContainer.h"
#include "models/ModelContext.h"
#include "models/RegisteredItem.h"
#include "models/Uuid.h"
#include "operations/HistoryPersistence.h"
#include "registration/FolderSummaryStore.h"
#include "scanning/DerivedComputation.h"
#include "scanning/FileStatusCache.h"
#include "scanning/RecordedPathsRefresh.h"
#include "scanning/TopItemRef.h"
#include "support/Log.h"
#include "views/main/CompressionGateModel.h"

#include <QSettings>

#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace tolvane::views {

namespace {

// Returns the items newest first. A null context and a failed read both give an empty list, the
// failure being logged, so the caller never sees an exception derived from std::exception.
RegisteredItems fetchRegisteredItems(models::ModelContext* context) {
    if (context == nullptr) {
        return {};
    }
    models::FetchDescriptor<models::RegisteredItem> newestFirst;
    newestFirst.sortField = models::RegisteredItem::Field::registeredAt;
    newestFirst.order = models::SortOrder::reverse;
    try {
        return context->fetch(newestFirst);
    } catch (const std::exception& error) {
        support::uiLog.error("registered items could not be read: %{public}s", std::string(error.what()));
        return {};
    }
}

}  // namespace

// Brings an id to one spelling so that ids from different sources can be compared and used as map
// keys. Text that has no standard form comes back unchanged, so every id still gets a key.
std::string standardItemID(const std::string& id) {
    return models::standardUuidText(id).value_or(id);
}

// Fills only the hooks the caller left empty, so a supplied one always wins. The constructor must
// call this before it uses any of them. The lambdas copy the context or container pointer, which
// therefore has to stay valid for as long as they may be called.
void ContentViewModel::fillDefaults() {
    auto& env = m_environment;
    if (!env.fetchItems) {
        env.fetchItems = [context = env.context] { return fetchRegisteredItems(context); };
    }
    // Without a container the hook stays empty, and the constructor then skips the subscription:
    // the items are read once and not followed.
    if (!env.observeItems && env.container != nullptr) {
        env.observeItems = [container = env.container](std::function<void()> changed) -> std::shared_ptr<void> {
            auto subscription =
                container->observeChanges([changed = std::move(changed)](const models::StoreChange& change) {
                    // Other changes to the store, such as those a run makes to its history, must
                    // not cause the item list to be fetched again.
                    if (change.registeredItems) {
                        changed();
                    }
                });
            // The holder is untyped so that the environment need not know the subscription's type.
            // Dropping the last reference still destroys the real ChangeSubscription, because
            // shared_ptr remembers how to delete it.
            return std::make_shared<models::ChangeSubscription>(std::move(subscription));
        };
    }
    if (!env.loadIncompressiblePaths) {
        env.loadIncompressiblePaths = [context = env.context] {
            return context != nullptr ? models::IncompressibleFile::allPaths(*context)
                                      : scanning::IncompressiblePaths{};
        };
    }
    // Without a context there is no history to prune, and the hook does nothing.
    if (!env.pruneLogs) {
        env.pruneLogs = [context = env.context](const operations::HistoryRetention& retention) {
            if (context != nullptr) {
                operations::pruneLogs(*context, retention);
            }
        };
    }
    if (!env.loadSummaries) {
        env.loadSummaries = [] { return registration::FolderSummaryStore().load(); };
    }
    if (!env.saveSummaries) {
        env.saveSummaries = [](const FolderSummaries& summaries, const std::set<std::string>& keep) {
            registration::FolderSummaryStore().save(summaries, keep);
        };
    }
    if (!env.now) {
        env.now = [] { return std::chrono::system_clock::now(); };
    }
}

// Validates first, then fills the hooks, builds the parts, reads the items and finally connects
// the signals. A missing dependency throws before any part is built.
ContentViewModel::ContentViewModel(ContentModelEnvironment environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment)) {
    std::vector<std::string> missing = m_environment.runs.missing();
    if (m_environment.cache == nullptr) {
        // The cache goes to the front, ahead of what the runs lack. With a missing list of "a" and
        // "b" the message ends in "cache, a, b".
        missing.insert(missing.begin(), "cache");
    }
    if (!missing.empty()) {
        std::string names;
        for (const std::string& name : missing) {
            names += names.empty() ? name : ", " + name;
        }
        throw std::invalid_argument("the main window's environment lacks: " + names);
    }
    fillDefaults();
    // The gate model is optional. Without one, new compression counts as blocked and the guidance
    // reports a required self-check.
    if (m_environment.makeGateModel) {
        m_gateModel = m_environment.makeGateModel();
    }
    // A loader from the environment replaces the default one, which is built on this model's scan
    // state and cache.
    auto loader = m_environment.folderLoader ? m_environment.folderLoader
                                             : scanning::FolderScanQueue::folderLoader(m_scanState, cache());
    // The queue gets a callback instead of a list, so each call sees the items as they stand then,
    // including those registered after construction.
    m_scanQueue = std::make_unique<scanning::FolderScanQueue>(
        m_scanState, [this] { return scanItems(); }, std::move(loader));
    m_recordRefresh = std::make_unique<scanning::RecordedPathsRefresh>(cache());

    // The controller reaches back into the model only through the blocked check, which is
    // evaluated at each call, so a change in the gate's decision needs no notification here. The
    // retention limits are likewise read from the settings anew each time.
    operations::OperationEnvironment runs;
    runs.makeCompressor = m_environment.runs.makeCompressor;
    runs.inhibitor = m_environment.runs.inhibitor;
    runs.memory = m_environment.runs.memory;
    runs.cache = m_environment.cache;
    runs.context = m_environment.context;
    runs.isCompressionBlocked = [this] { return isCompressionBlocked(); };
    runs.retention = [] { return operations::HistoryRetention::read(QSettings()); };
    m_operations = std::make_unique<operations::OperationController>(std::move(runs));

    m_derivedScheduler =
        std::make_unique<scanning::DerivedRefreshScheduler>(scanning::DerivedRefreshScheduler::defaultMinInterval,
                                                            m_environment.schedulerNow, m_environment.schedulerSleep);
    m_computation = std::make_unique<scanning::DerivedComputation>();

    // Assigned directly, without itemsChanged: nothing is connected to the model yet while it is
    // being constructed.
    m_items = m_environment.fetchItems();
    if (m_environment.observeItems) {
        m_itemsSubscription = m_environment.observeItems([this] {
            // Queued: the observer runs inside the store's save, which must
            // not be re-entered by a fetch.
            QMetaObject::invokeMethod(
                this, [this] { reloadItems(); }, Qt::QueuedConnection);
        });
    }
    // Comes after the controller, the queue and the gate model are made, because it connects to
    // the objects behind those pointers.
    connectInputs();
    // Sets the baseline that updateGuidance compares with, so the first signal is sent only for a
    // real difference.
    m_guidance = Guidance::fromInput(guidanceInput());
}

// Cuts the incoming signals first, then waits for the summary load, then stops the scan and
// destroys the parts by hand. Leaving the parts to the members' own destruction would tie this
// order to the order of their declaration.
ContentViewModel::~ContentViewModel() {
    // Dropped first so that no further store change queues a reload on a model that is closing.
    m_itemsSubscription.reset();
    // What the parts below report while they shut down is of no use to a
    // closing window, and would reach members already gone.
    for (QObject* source :
         std::initializer_list<QObject*>{m_environment.cache, &m_scanState, m_scanQueue.get(), m_operations.get(),
                                         &m_settings, m_gateModel.get(), m_observedActivity}) {
        // The gate model may not exist, and there may be no activity being observed.
        if (source != nullptr) {
            disconnect(source, nullptr, this, nullptr);
        }
    }
    // Joined first, so no loaded result is posted once teardown has begun;
    // one already posted is discarded with this object.
    if (m_summaryLoad.joinable()) {
        // The load does not look at its stop token, so the join waits until the summaries have
        // been read in full.
        m_summaryLoad.request_stop();
        m_summaryLoad.join();
    }
    if (m_scanTask) {
        // The stored source shares its stop state with the token handed to the queue, so this
        // reaches the pass that is running.
        m_scanTask->request_stop();
    }
    // The scan pass and the runs write the scanning state and the cache:
    // they go before the state they write.
    m_scanQueue.reset();
    m_recordRefresh.reset();
    m_operations.reset();
    m_computation.reset();
    m_derivedScheduler.reset();
}

// Called once, from the constructor. Each connection names this model as its context, which is
// what lets the destructor remove them all per source, lambdas included.
void ContentViewModel::connectInputs() {
    connect(m_environment.cache, &scanning::FileStatusCache::versionChanged, this, [this] { derivedInputChanged(); });
    connect(&m_scanState, &scanning::ScanState::folderChildrenChanged, this, [this] { derivedInputChanged(); });
    connect(&m_scanState, &scanning::ScanState::scanActivityChanged, this, [this] { scanActivityReplaced(); });
    // The list can hold these signals because they share one member-function type. A signal with
    // other parameters needs a connect of its own.
    for (auto signal : {&ContentViewSettings::kindFilterChanged, &ContentViewSettings::statusFilterChanged,
                        &ContentViewSettings::sizeFilterChanged, &ContentViewSettings::minStarsChanged}) {
        connect(&m_settings, signal, this, [this] { derivedInputChanged(); });
    }
    connect(&m_settings, &ContentViewSettings::weeklyReminderEnabledChanged, this, [this] {
        // Before the window is shown the setting is only stored; the first scan pass sets the
        // reminder when it ends.
        if (m_shown) {
            rescheduleReminderForSetting();
        }
    });
    if (m_gateModel) {
        for (auto signal :
             {&CompressionGateModel::statusListChanged, &CompressionGateModel::selfCheckPassedChanged,
              &CompressionGateModel::lastSelfCheckOutcomeChanged, &CompressionGateModel::isSelfCheckRunningChanged}) {
            connect(m_gateModel.get(), signal, this, [this] { updateGuidance(); });
        }
    }
    // The scan state is told before the save is tried. While progress is still set, the save
    // returns at once and its pending mark stays for a later attempt.
    connect(m_operations.get(), &operations::OperationController::operationProgressChanged, this, [this] {
        m_scanState.setOperationShown(m_operations->operationProgress() != nullptr);
        // Totals held back while a sheet was shown are saved once it goes.
        saveFolderSummariesIfReady(m_folderAggregateCache);
    });
    // A run has stored the files it found incompressible (and forgotten
    // those it compressed after all) and changed its folders' totals: the
    // next inspection, a rescan included, knows what the store knows, and
    // the totals remembered for the folders are those after the run.
    connect(m_operations.get(), &operations::OperationController::runClosed, this, [this] {
        readIncompressiblePaths();
        // Only marks the totals as due. They are written once no scan or run is active and the
        // folders' figures are complete, either after a recomputation or when the progress goes
        // away.
        m_scanState.setSummarySavePending(true);
    });
    // One alert for the window: failures of the scan and of the runs are
    // moved into the model's message.
    connect(&m_scanState, &scanning::ScanState::errorMessageChanged, this, [this] {
        // The message is copied before the source is cleared. If clearing it signals again, the
        // nested call finds no message and does nothing.
        if (auto message = m_scanState.errorMessage()) {
            m_scanState.setErrorMessage(std::nullopt);
            setErrorMessage(std::move(message));
        }
    });
    connect(m_operations.get(), &operations::OperationController::errorMessageChanged, this, [this] {
        const QString message = m_operations->errorMessage();
        if (!message.isEmpty()) {
            m_operations->setErrorMessage(QString());
            setErrorMessage(message.toStdString());
        }
    });
    // Without this, a compression waiting for these folders could still start later, after the
    // user had cancelled the scan it depended on.
    connect(m_scanQueue.get(), &scanning::FolderScanQueue::passCancelledByUser, this,
            [this] { setDeferredCompression(std::nullopt); });
}

// Keeps the model connected to the current scan activity only. The old one is disconnected first,
// so late progress from it cannot touch the guidance.
void ContentViewModel::scanActivityReplaced() {
    if (m_observedActivity != nullptr) {
        disconnect(m_observedActivity, nullptr, this, nullptr);
    }
    auto* activity = m_scanState.scanActivity();
    m_observedActivity = activity;
    if (activity != nullptr) {
        for (auto signal : {&scanning::ScanActivity::folderNameChanged, &scanning::ScanActivity::folderIndexChanged,
                            &scanning::ScanActivity::folderTotalChanged, &scanning::ScanActivity::phaseChanged}) {
            connect(activity, signal, this, [this] { updateGuidance(); });
        }
        // Clears the remembered pointer when the activity dies, since both the next replacement
        // and the destructor would otherwise use it for a disconnect. The comparison keeps a newer
        // activity from being cleared by mistake.
        connect(activity, &QObject::destroyed, this, [this, activity] {
            if (m_observedActivity == activity) {
                m_observedActivity = nullptr;
            }
        });
    }
    // Whether a scan is running is part of the trigger key, so its start and its end each ask for
    // new rows. Replacing one activity with another does not by itself.
    derivedInputChanged();
    updateGuidance();
}

void ContentViewModel::reloadItems() {
    m_items = m_environment.fetchItems();
    itemsReplaced();
}

// Announces the new list, then restarts the scan only if the scan key differs from that of the
// pass last started. A change to an item that leaves the ids, kinds, subfolder choices and their
// order alone therefore causes no rescan.
void ContentViewModel::itemsReplaced() {
    emit itemsChanged();
    updateGuidance();
    derivedInputChanged();
    if (m_shown && scanTaskKey() != m_runningScanKey) {
        runScanTask();
    }
}

// Many signals may report the same state; comparing keys reduces them to one request. Changes
// before the window is shown are dropped on purpose, because windowShown records the key and makes
// the first request itself.
void ContentViewModel::derivedInputChanged() {
    if (!m_shown) {
        return;
    }
    DerivedTriggerKey key = derivedTriggerKey();
    if (m_lastTriggerKey && *m_lastTriggerKey == key) {
        return;
    }
    // Stored before the request, so a signal arriving during it with unchanged inputs is
    // recognised and ignored.
    m_lastTriggerKey = std::move(key);
    requestDerivedRefresh();
}

// Cheap to call after any change that might matter: the whole guidance is rebuilt from current
// state, and an equal result sends no signal.
void ContentViewModel::updateGuidance() {
    Guidance next = Guidance::fromInput(guidanceInput());
    if (next == m_guidance) {
        return;
    }
    m_guidance = std::move(next);
    emit guidanceChanged();
}

// --- view state

void ContentViewModel::setSearchQuery(std::string value) {
    // This check is the pattern of the setters below: an equal value returns silently, which stops
    // binding loops, and the new value is stored before the signal so that handlers read it.
    if (value == m_searchQuery) {
        return;
    }
    m_searchQuery = std::move(value);
    emit searchQueryChanged();
    derivedInputChanged();
}

// Repeating the message already standing sends no signal; it has to be cleared before the same
// text is announced again.
void ContentViewModel::setErrorMessage(std::optional<std::string> value) {
    if (value == m_errorMessage) {
        return;
    }
    m_errorMessage = std::move(value);
    emit errorMessageChanged();
}

void ContentViewModel::setFolderToRegister(std::optional<IdentifiedURL> value) {
    if (value == m_folderToRegister) {
        return;
    }
    m_folderToRegister = std::move(value);
    emit folderToRegisterChanged();
}

bool ContentViewModel::flag(Flag which) const {
    return m_flags.contains(which);
}

// A flag is on exactly when it is in the set, so a flag never touched reads as false.
void ContentViewModel::setFlag(Flag which, bool value) {
    if (value == flag(which)) {
        return;
    }
    if (value) {
        m_flags.insert(which);
    } else {
        m_flags.erase(which);
    }
    emit flagChanged(which);
}

void ContentViewModel::setPendingCloudWarning(std::optional<PendingCloudWarning> value) {
    if (value == m_pendingCloudWarning) {
        return;
    }
    m_pendingCloudWarning = std::move(value);
    emit pendingCloudWarningChanged();
}

void ContentViewModel::setAskAITarget(std::optional<AIAskTarget> value) {
    if (value == m_askAITarget) {
        return;
    }
    m_askAITarget = std::move(value);
    emit askAITargetChanged();
}

// Storing a value starts nothing. The waiting run is looked at after each applied recomputation,
// and an empty value drops it.
void ContentViewModel::setDeferredCompression(std::optional<operations::DeferredCompression> value) {
    if (value == m_deferredCompression) {
        return;
    }
    m_deferredCompression = std::move(value);
    emit deferredCompressionChanged();
}

// Two separately built selections with the same rows still count as a change and send the signal.
// Only a shared snapshot, or two empty selections, are treated as equal.
void ContentViewModel::setSelection(RowSelection value) {
    // Identity, not contents: comparing two 200,000-row selections
    // identifier by identifier would cost what sharing them saves.
    if (value.isSameSnapshot(m_selection) || (value.empty() && m_selection.empty())) {
        return;
    }
    m_selection = std::move(value);
    emit selectionChanged();
}

void ContentViewModel::setSortOrder(scanning::RowSortOrder value) {
    if (value == m_sortOrder) {
        return;
    }
    m_sortOrder = std::move(value);
    emit sortOrderChanged();
    // The sort order is an input of the recomputation, so the rows are not re-sorted in place
    // here.
    derivedInputChanged();
}

// No copy is kept in the model: the settings store is the only holder, and an unset key gives an
// invalid QVariant.
QVariant ContentViewModel::columnCustomization() const {
    return QSettings().value(QLatin1StringView(settingsKeys::columnCustomization));
}

void ContentViewModel::setColumnCustomization(const QVariant& value) {
    QSettings settings;
    const auto key = QLatin1StringView(settingsKeys::columnCustomization);
    if (settings.value(key) == value) {
        return;
    }
    settings.setValue(key, value);
    emit columnCustomizationChanged();
}

// Used when the summaries read at the start arrive. Their number is part of the trigger key, so
// going from 0 to 3, for example, asks for new rows that can show the remembered totals.
void ContentViewModel::setPreviousSummaries(FolderSummaries value) {
    if (value == m_previousSummaries) {
        return;
    }
    m_previousSummaries = std::move(value);
    emit previousSummariesChanged();
    updateGuidance();
    derivedInputChanged();
}

// --- derived values

bool ContentViewModel::isCompressionBlocked() const {
    // The development override is read and deliberately not applied.
    (void)m_settings.gateDebugOverride();
    // Blocked is the answer unless a gate model exists and its decision allows new compression.
    return !m_gateModel || !m_gateModel->decision().allowsNewCompression();
}

// A cheap fingerprint of what derivedInput reads: version numbers and counts stand in for the
// large maps. An input added there needs a counterpart here, or a change to it alone will not
// bring new rows.
DerivedTriggerKey ContentViewModel::derivedTriggerKey() const {
    DerivedTriggerKey key;
    key.cacheVersion = cache().version();
    key.folderChildrenVersion = m_scanState.folderChildrenVersion();
    key.itemsCount = static_cast<std::int64_t>(m_items.size());
    key.kindFilter = m_settings.kindFilter();
    key.statusFilter = m_settings.statusFilter();
    key.sizeFilter = m_settings.sizeFilter();
    key.minStars = m_settings.minStars();
    key.searchQuery = m_searchQuery;
    key.sortOrder = m_sortOrder;
    key.previousSummaryCount = static_cast<std::int64_t>(m_previousSummaries.size());
    key.isScanning = m_scanState.scanActivity() != nullptr;
    return key;
}

// The filters and the query are copied as they are now, while the entries are looked up in the
// live cache at each call. The cache must outlive the predicate.
scanning::DisplayRowPredicate ContentViewModel::rowPredicate() const {
    return {m_settings.kindFilter(), m_settings.statusFilter(),
            m_settings.sizeFilter(), m_settings.minStars(),
            m_searchQuery,           [cache = m_environment.cache](std::string_view id) { return cache->entry(id); }};
}

// Describes what a scan pass depends on, in list order. Two folders A and B, only A with
// subfolders, give "A-folder-true|B-folder-false"; an empty list gives an empty key.
std::string ContentViewModel::scanTaskKey() const {
    std::string key;
    for (const auto& item : m_items) {
        if (!key.empty()) {
            key += '|';
        }
        key += standardItemID(item->id());
        key += '-';
        key += item->kind();
        key += item->includeSubfolders() ? "-true" : "-false";
    }
    return key;
}

// Collects the guidance from several sources of different age: the gate and scan as they are now,
// the remembered folder totals, and the figures of the last applied recomputation.
GuidanceInput ContentViewModel::guidanceInput() const {
    GuidanceInput input;
    if (m_gateModel) {
        input.decision = m_gateModel->decision();
        input.isSelfCheckRunning = m_gateModel->isSelfCheckRunning();
        input.lastSelfCheckOutcome = m_gateModel->lastSelfCheckOutcome();
        input.update = m_gateModel->availableUpdate();
    } else {
        input.decision = {gate::CompressionGateDecision::SelfCheckRequired{}};
    }
    input.hasRegistrations = !m_items.empty();
    if (const auto* activity = m_scanState.scanActivity()) {
        input.scan = GuidanceScanProgress::fromActivity(*activity);
    }
    std::vector<registration::FolderSummary> summaries;
    summaries.reserve(m_previousSummaries.size());
    for (const auto& [id, summary] : m_previousSummaries) {
        summaries.push_back(summary);
    }
    input.previousTotals = GuidancePreviousTotals::fromSummaries(summaries);
    input.compressableCount = m_derivedCompressableTotals.count;
    input.compressableBytes = m_derivedCompressableTotals.bytes;
    input.savedBytes = m_derivedReductionStats.bytes;
    // The two development settings are read and change nothing.
    (void)m_settings.guidanceDebugOverride();
    (void)m_settings.guidanceForceUpdateNote();
    return input;
}

// Holds pointers into the scan state and the aggregate cache, so it is meant for use at once and
// must not be kept across a change to either or beyond the model's life.
SelectionContext ContentViewModel::selectionContext() const {
    SelectionContext context;
    context.rows = m_displayRowsCache;
    context.entries = m_environment.cache->entries();
    context.folderChildren = &m_scanState.folderChildren();
    context.folderAggregates = &m_folderAggregateCache;
    context.unlistedFolderIDs = failedFolderIDs();
    // One that is being listed again is being checked.
    for (const auto& loading : m_scanState.loadingFolders()) {
        // The set holds standard ids, so the loading id has to be brought to the same form or the
        // erase would miss it.
        context.unlistedFolderIDs.erase(standardItemID(loading));
    }
    return context;
}

operations::CompressAllInput ContentViewModel::compressAllInput() const {
    operations::CompressAllInput input;
    input.items.reserve(m_items.size());
    for (const auto& item : m_items) {
        input.items.push_back(scanning::TopItemRef::fromItem(*item));
    }
    // The rows as they are when the run is asked for, shared, not copied.
    scanning::ScanState::FolderChildren children;
    // The keys are put into standard form here, and the lookup below does not convert its
    // argument: callers have to pass a standard id.
    for (const auto& [id, rows] : m_scanState.folderChildren()) {
        children.emplace(standardItemID(id), rows);
    }
    // The function owns its map, so later scan results do not change which lists the run sees. An
    // id without a list gives a default-constructed value.
    input.folderChildren = [children = std::move(children)](const std::string& itemID) {
        const auto found = children.find(itemID);
        return found != children.end() ? found->second : scanning::SharedDisplayRows{};
    };
    input.displayRowsCache = m_displayRowsCache;
    return input;
}

// Every registered item is passed on, in list order, with a mark telling folders from the rest, so
// the receiver does the sorting out.
std::vector<scanning::ScanItem> ContentViewModel::scanItems() const {
    std::vector<scanning::ScanItem> result;
    result.reserve(m_items.size());
    for (const auto& item : m_items) {
        result.push_back({scanning::FolderItem::of(*item), item->kind() == "folder"});
    }
    return result;
}

}  // namespace tolvane::views
