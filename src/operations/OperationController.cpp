#include "operations/OperationController.h"

#include "compression/FileCompressor.h"
#include "compression/PlaceRoot.h"
#include "compression/batch/CompressionBatchService.h"
#include "models/IncompressibleFile.h"
#include "models/ModelContext.h"
#include "models/RegisteredItem.h"
#include "models/Uuid.h"
#include "operations/BatchEventHandler.h"
#include "operations/HistoryPersistence.h"
#include "operations/Reinspection.h"
#include "registration/SecurityScopedBookmark.h"
#include "scanning/FileStatusCache.h"
#include "scanning/TopItemRef.h"
#include "support/Log.h"
#include "support/MemoryRelease.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <thread>
#include <unordered_set>
#include <utility>

namespace tolvane::operations {

using scanning::DisplayRow;
using support::uiLog;

namespace {

// Runs that close with their sheet dismissed: small, clean and done.
constexpr std::int64_t autoDismissFileLimit = 10;
constexpr std::int64_t autoDismissSavingLimit = 99'999'999;
// Files handed to the batch service at a time: a run over very many files
// holds only this many batch items, and between slices the GUI thread can
// catch up with a burst of fast files. At each slice's end the workers wait
// for the slowest file still in flight, which costs little for the small
// files such runs are made of.
constexpr std::size_t itemSliceSize = 1024;

std::int64_t asInt64(std::uint64_t value) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(value, INT64_MAX));
}

// A registered place as the run opens it: its folder (a registered folder
// itself, a registered file's folder) where the window resolved it, nothing
// when it did not resolve, and which folder it is when the bookmark says.
struct PlaceFolder {
    std::optional<std::filesystem::path> url;
    std::optional<compression::PlaceIdentity> identity;
};
using PlaceFolders = std::map<std::string, PlaceFolder, std::less<>>;

// Every registered place by item identifier.
PlaceFolders placeFolders(models::ModelContext* context) {
    PlaceFolders folders;
    if (context == nullptr) {
        return folders;
    }
    try {
        for (const auto& item : context->fetch<models::RegisteredItem>()) {
            const scanning::TopItemRef ref = scanning::TopItemRef::fromItem(*item);
            PlaceFolder& folder = folders[ref.itemID];
            if (ref.url == scanning::unresolvedPath(ref.displayName)) {
                continue;
            }
            const bool isFolder = ref.kind == "folder";
            try {
                if (const auto identity =
                        registration::SecurityScopedBookmark::workFolder(item->bookmark(), isFolder)) {
                    folder.identity = compression::PlaceIdentity{identity->device, identity->inode};
                }
                const std::filesystem::path url(ref.url);
                folder.url = isFolder ? url : url.parent_path();
            } catch (const std::exception&) {
                // Left without a location: the place is unavailable.
            }
        }
    } catch (const std::exception& error) {
        uiLog.error("registered places not read: %{public}s", error.what());
    }
    return folders;
}

}  // namespace

struct OperationController::Run {
    std::shared_ptr<OperationProgress> progress;
    ActiveOperation::Kind kind = ActiveOperation::Kind::compress;
    std::vector<DisplayRow> rows;
    std::int64_t concurrency = 1;
    std::shared_ptr<const std::unordered_set<std::string>> incompressiblePaths;
    // Where each registered place the rows belong to is (read at the start),
    // and the places opened by the batch thread, by item identifier: every
    // file of a place is reached from its folder without following a link.
    // The re-inspection reads `places` once the batch thread is done with it.
    PlaceFolders placeFolders;
    std::map<std::string, std::shared_ptr<const compression::PlaceRoot>, std::less<>> places;
    // The run's task: a stop keeps the batch from starting further files.
    std::stop_source stop;
    // Only for shutting down: ends a re-inspection early.
    std::stop_source shutdownStop;
    std::unique_ptr<MemorySampler> sampler;
    // Written by the batch thread before it posts the end of the batch;
    // read on the GUI thread only after that post or after joining it.
    std::shared_ptr<IdleInhibition> inhibition;
    bool persisted = false;
    // Last, so they are joined before anything they use goes away.
    std::jthread batchThread;
    std::jthread reinspectionThread;
};

std::vector<std::string> RunServices::missing() const {
    std::vector<std::string> names;
    if (!makeCompressor) {
        names.emplace_back("makeCompressor");
    }
    if (!inhibitor) {
        names.emplace_back("inhibitor");
    }
    if (!memory.footprint || !memory.available) {
        names.emplace_back("memory");
    }
    if (!physicalMemory) {
        names.emplace_back("physicalMemory");
    }
    return names;
}

OperationController::OperationController(OperationEnvironment environment, QObject* parent)
    : QObject(parent), m_environment(std::move(environment)) {}

OperationController::~OperationController() {
    shutdown();
}

void OperationController::setOperationProgress(std::shared_ptr<OperationProgress> progress) {
    if (m_operationProgress == progress) {
        return;
    }
    m_operationProgress = std::move(progress);
    emit operationProgressChanged();
}

void OperationController::setPendingLargeOp(std::optional<PendingLargeOp> op) {
    if (!m_pendingLargeOp && !op) {
        return;
    }
    m_pendingLargeOp = std::move(op);
    emit pendingLargeOpChanged();
}

void OperationController::setShowCompressionBlockedAlert(bool show) {
    if (m_showCompressionBlockedAlert == show) {
        return;
    }
    m_showCompressionBlockedAlert = show;
    emit showCompressionBlockedAlertChanged();
}

void OperationController::setErrorMessage(const QString& message) {
    if (m_errorMessage == message) {
        return;
    }
    m_errorMessage = message;
    emit errorMessageChanged();
}

bool OperationController::blocksCompression(ActiveOperation::Kind kind) {
    if (kind != ActiveOperation::Kind::compress || !m_environment.isCompressionBlocked ||
        !m_environment.isCompressionBlocked()) {
        return false;
    }
    setShowCompressionBlockedAlert(true);
    return true;
}

void OperationController::requestOperation(ActiveOperation::Kind kind, const std::vector<DisplayRow>& rows) {
    if (blocksCompression(kind)) {
        return;
    }
    std::vector<DisplayRow> candidates = fileRows(rows);
    if (candidates.empty()) {
        return;
    }
    const std::uint64_t total = totalLogicalSize(candidates);
    if (total > confirmationThresholdBytes) {
        setPendingLargeOp(PendingLargeOp{models::makeUuid(), kind, std::move(candidates), total});
        return;
    }
    startOperation(kind, std::move(candidates));
}

void OperationController::compressAllRegistered(const CompressAllInput& input) {
    if (blocksCompression(ActiveOperation::Kind::compress)) {
        return;
    }
    const scanning::StatusEntries entries =
        m_environment.cache != nullptr ? m_environment.cache->entries() : scanning::StatusEntries();
    std::vector<DisplayRow> candidates = compressAllCandidates(input, entries);
    if (!candidates.empty()) {
        startOperation(ActiveOperation::Kind::compress, std::move(candidates));
    }
}

void OperationController::confirmPendingLargeOp() {
    if (!m_pendingLargeOp) {
        return;
    }
    PendingLargeOp op = std::move(*m_pendingLargeOp);
    setPendingLargeOp(std::nullopt);
    startOperation(op.kind, std::move(op.candidates));
}

void OperationController::declinePendingLargeOp() {
    setPendingLargeOp(std::nullopt);
}

void OperationController::startOperation(ActiveOperation::Kind kind, std::vector<DisplayRow> rows) {
    if (m_operationProgress && !m_operationProgress->isFinished()) {
        uiLog.debug("operation start refused: the shown run is not finished");
        return;
    }
    // The gate may have closed while a confirmation was open.
    if (blocksCompression(kind)) {
        return;
    }
    SizePartition split;
    if (kind == ActiveOperation::Kind::compress) {
        split = partitionBySizeLimit(std::move(rows), sizeLimitBytes);
    } else {
        split.kept = std::move(rows);
    }
    const auto n = static_cast<std::int64_t>(split.kept.size());
    const std::int64_t concurrency = runConcurrency(split.kept.size());
    const HistoryRetention retention = m_environment.retention ? m_environment.retention() : HistoryRetention{};

    auto progress =
        OperationProgress::create(kind, n, asInt64(totalLogicalSize(split.kept)), concurrency, retention.maxCount);
    progress->setSizeSkippedCount(static_cast<std::int64_t>(split.oversized.size()));
    progress->setSizeSkippedBytes(asInt64(totalLogicalSize(split.oversized)));
    progress->setCurrentFileName(n > 0 ? std::string(split.kept.front().displayName()) : std::string());
    const std::optional<std::uint64_t> footprint =
        m_environment.memory.footprint ? m_environment.memory.footprint() : std::nullopt;
    progress->setCurrentMemoryBytes(footprint.value_or(0));
    progress->setPeakMemoryBytes(footprint.value_or(0));
    progress->setSystemAvailableMemoryBytes(m_environment.memory.available ? m_environment.memory.available() : 0);
    setOperationProgress(progress);

    if (n == 0) {
        progress->setCompletedAt(OperationProgress::Clock::now());
        return;
    }

    auto run = std::make_unique<Run>();
    run->progress = progress;
    run->kind = kind;
    run->rows = std::move(split.kept);
    run->concurrency = concurrency;
    run->incompressiblePaths = std::make_shared<const std::unordered_set<std::string>>(
        m_environment.context != nullptr ? models::IncompressibleFile::allPaths(*m_environment.context)
                                         : std::unordered_set<std::string>());
    run->placeFolders = placeFolders(m_environment.context);
    run->sampler = std::make_unique<MemorySampler>(progress, m_environment.memory, m_environment.memoryPeriod);
    progress->setTask(run->stop);
    launch(*run);
    m_runs.push_back(std::move(run));
}

std::shared_ptr<const compression::PlaceRoot> OperationController::placeOf(Run& run, std::string_view rowID) {
    const std::string_view itemID = registeredItemIDOf(rowID);
    if (const auto found = run.places.find(itemID); found != run.places.end()) {
        return found->second;
    }
    std::shared_ptr<const compression::PlaceRoot> place;
    if (const auto folder = run.placeFolders.find(itemID); folder != run.placeFolders.end()) {
        const PlaceFolder& known = folder->second;
        if (known.url) {
            place = known.identity ? compression::PlaceRoot::open(*known.url, *known.identity)
                                   : compression::PlaceRoot::open(*known.url);
        } else {
            errno = ENOENT;
        }
        if (!place) {
            // Gone, or no longer the place registered (a link to somewhere
            // else in its stead): its files are left as the files of a
            // place that is gone are, never reached by their paths.
            const int error = errno;
            uiLog.notice("place open failed for %{private}s: errno=%d", known.url.value_or(itemID), error);
            place = compression::PlaceRoot::unavailable(known.url.value_or(std::filesystem::path()));
        }
    }
    run.places.emplace(itemID, place);
    return place;
}

void OperationController::launch(Run& run) {
    Run* const raw = &run;
    run.batchThread = std::jthread([this, raw, inhibitor = m_environment.inhibitor,
                                    makeCompressor = m_environment.makeCompressor, stopToken = run.stop.get_token()] {
        try {
            if (inhibitor) {
                raw->inhibition = inhibitor->inhibit(inhibitionReason(label(raw->kind)));
                // The run holds its progress until it is closed, which joins this thread.
                if (raw->inhibition) {
                    OperationProgress* progress = raw->progress.get();
                    QMetaObject::invokeMethod(
                        progress, [progress] { progress->setIdleSleepHeldOff(true); }, Qt::QueuedConnection);
                }
            }
            std::unique_ptr<compression::FileCompressing> compressor =
                makeCompressor ? makeCompressor() : std::make_unique<compression::FileCompressor>();
            const BatchEventHandler handler(raw->kind, raw->progress, raw->incompressiblePaths);
            const compression::CompressionBatchService service(*compressor);
            // The items are made a slice at a time, so a run over very many
            // files holds one slice of them besides its rows.
            for (std::size_t first = 0; first < raw->rows.size() && !stopToken.stop_requested();
                 first += itemSliceSize) {
                std::vector<compression::BatchItem> items = batchItems(raw->rows, first, itemSliceSize);
                for (compression::BatchItem& item : items) {
                    item.place = placeOf(*raw, item.id);
                }
                // Every figure of the run comes from its events; the summary
                // tells only whether a volume of another build ended it (the
                // failed file's reason says which and what to do).
                const compression::BatchSummary summary = service.run(
                    items, batchOperation(raw->kind), static_cast<int>(raw->concurrency),
                    [&handler](const compression::BatchEvent& event) { handler(event); }, stopToken);
                if (summary.volumeOfAnotherBuild) {
                    break;
                }
            }
        } catch (const std::exception& error) {
            uiLog.error("run stopped early: %{public}s", error.what());
        }
        // After every event of the batch, so persistence sees all of them.
        QMetaObject::invokeMethod(
            this, [this, raw] { afterBatch(raw); }, Qt::QueuedConnection);
    });
}

void OperationController::afterBatch(Run* raw) {
    const auto found = std::find_if(m_runs.begin(), m_runs.end(), [raw](const auto& run) { return run.get() == raw; });
    if (found == m_runs.end()) {
        return;  // closed by a shutdown meanwhile
    }
    Run& run = **found;
    persist(run);
    // The rows stay unchanged in the run until it is closed, which waits for this thread.
    run.reinspectionThread = std::jthread([this, raw, workers = run.concurrency,
                                           ids = run.progress->incompressibleRowIDs(),
                                           stop = run.shutdownStop.get_token()] {
        const auto placeOf = [raw](std::string_view rowID) -> const compression::PlaceRoot* {
            const auto place = raw->places.find(registeredItemIDOf(rowID));
            return place != raw->places.end() ? place->second.get() : nullptr;
        };
        std::vector<scanning::FileStatusCache::Update> updates = reinspectRows(raw->rows, workers, ids, stop, placeOf);
        QMetaObject::invokeMethod(
            this, [this, raw, updates = std::move(updates)]() mutable { applyReinspection(raw, std::move(updates)); },
            Qt::QueuedConnection);
    });
}

void OperationController::applyReinspection(Run* raw, std::vector<scanning::FileStatusCache::Update> updates) {
    const auto found = std::find_if(m_runs.begin(), m_runs.end(), [raw](const auto& run) { return run.get() == raw; });
    if (found == m_runs.end()) {
        return;
    }
    if (m_environment.cache != nullptr) {
        m_environment.cache->apply(std::move(updates));
    }
    finishOperation(**found);
    close(raw);
}

void OperationController::persist(Run& run) {
    if (run.persisted) {
        return;
    }
    run.persisted = true;
    if (m_environment.context == nullptr) {
        return;
    }
    if (const std::optional<std::string> failure = persistBulk(*run.progress, *m_environment.context)) {
        setErrorMessage(QStringLiteral("履歴を保存できませんでした。\n詳細: ") + QString::fromStdString(*failure));
    }
}

void OperationController::finishOperation(Run& run) {
    OperationProgress& progress = *run.progress;
    progress.setCompletedAt(OperationProgress::Clock::now());
    const bool clean = progress.failures().empty() && !progress.wasCancelled() &&
                       progress.total() <= autoDismissFileLimit && progress.bytesSavedSoFar() <= autoDismissSavingLimit;
    // Only its own sheet: a newer run may be shown by now.
    if (clean && m_operationProgress == run.progress) {
        setOperationProgress(nullptr);
    }
}

void OperationController::close(Run* raw) {
    const auto found = std::find_if(m_runs.begin(), m_runs.end(), [raw](const auto& run) { return run.get() == raw; });
    if (found == m_runs.end()) {
        return;
    }
    {
        std::unique_ptr<Run> run = std::move(*found);
        m_runs.erase(found);
        run->inhibition.reset();
        run->sampler->stop();
        emit runClosed(run->progress);
        // Destroying the run joins its threads, which have posted their last
        // call and are ending.
    }
    support::releaseFreedMemory();
}

void OperationController::shutdown() {
    for (const auto& run : m_runs) {
        run->progress->cancel();
        run->shutdownStop.request_stop();
    }
    while (!m_runs.empty()) {
        Run& run = *m_runs.front();
        // The files in flight finish; no further file starts.
        if (run.batchThread.joinable()) {
            run.batchThread.join();
        }
        // Their events were posted to the progress object: apply them now,
        // so the history holds every file that finished.
        QCoreApplication::sendPostedEvents(run.progress.get(), QEvent::MetaCall);
        persist(run);
        if (run.reinspectionThread.joinable()) {
            run.reinspectionThread.join();
        }
        run.progress->setCompletedAt(OperationProgress::Clock::now());
        close(&run);
    }
}

}  // namespace tolvane::operations
