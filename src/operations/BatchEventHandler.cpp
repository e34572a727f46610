/*
 * Converts engine events into plain change records on the calling worker, folds them into a
 * mailbox under a short lock and drains that mailbox on the progress object's thread.
 * describeFinished settles a file's counters, history entry and failure without touching the
 * progress object; post then adds the result and queues a drain if the mailbox was empty. Copies
 * of a handler share one mailbox through a shared pointer, and so share its pending drain.
 * applyFinished sends a single change through the same fold-and-apply path directly.
 */
#include "operations/BatchEventHandler.h"

#include "models/Uuid.h"
#include "operations/HistoryTexts.h"
#include "operations/PendingChanges.h"
#include "support/Utf8Text.h"

#include <QMetaObject>

#include <type_traits>
#include <utility>
#include <variant>

namespace tolvane::operations {

using compression::BatchFailure;
using compression::FileCompressionError;
using compression::SkipKind;
using Change = FinishedChange::Kind;

namespace {

// Skips the engine reports as "already done" that a window run treats as
// failures: the file it was asked to change is gone or was being changed.
bool countsAsFailure(const std::optional<FileCompressionError>& skipError) {
    // A skip without an error is never a failure; the check on the optional must come first, since
    // the comparisons dereference it.
    return skipError && (skipError->kind() == FileCompressionError::Kind::fileNotFound ||
                         skipError->kind() == FileCompressionError::Kind::fileChangedDuringOperation);
}

// Reads path and size from the change, so both must be set before the call. The path is copied
// because describeFinished may empty change.path afterwards. Equal sizes before and after, and "-"
// as the algorithm, describe a file that was not converted; the success branch overwrites them.
OperationProgress::PendingLog entry(ActiveOperation::Kind kind, const FinishedChange& change,
                                    OperationProgress::Clock::time_point now) {
    OperationProgress::PendingLog log;
    log.operation = std::string(rawValue(kind));
    log.targetPath = change.path;
    log.sizeBefore = change.size;
    log.sizeAfter = change.size;
    log.algorithm = "-";
    log.executedAt = now;
    return log;
}

// Fills every field a failure needs, for real failures and for skips that count as one. The reason
// goes to two places: it is copied into the history entry first and moved into the failure last,
// so swapping those lines would leave the history text unspecified.
void fail(FinishedChange& change, ActiveOperation::Kind kind, const std::string& displayName, std::string reason,
          std::int64_t durationMs, OperationProgress::Clock::time_point now) {
    change.kind = Change::failed;
    change.processed = change.size;
    change.history = entry(kind, change, now);
    change.history->durationMs = durationMs;
    change.history->errorMessage = reason;
    change.failure = OperationProgress::Failure{models::makeUuid(), displayName, std::move(reason)};
}

}  // namespace

FinishedChange describeFinished(ActiveOperation::Kind kind, const compression::BatchFinished& finished,
                                const std::unordered_set<std::string>& incompressiblePaths,
                                OperationProgress::Clock::time_point now) {
    FinishedChange change;
    change.path = support::pathText(finished.item.url);
    change.size = finished.item.logicalSize.value_or(0);
    const std::string& name = finished.item.displayName;

    if (const auto* result = std::get_if<compression::CompressionResult>(&finished.outcome)) {
        change.kind = Change::succeeded;
        // A file that grew counts as zero saved, not as a loss: 100 bytes before and 120 after
        // give -20, which becomes 0.
        change.saved = std::max<std::int64_t>(result->bytesBefore - result->bytesAfter, 0);
        // Uses the size the engine measured, which may differ from the item's logical size, absent
        // or outdated by now.
        change.processed = result->bytesBefore;
        change.history = entry(kind, change, now);
        change.history->sizeBefore = result->bytesBefore;
        change.history->sizeAfter = result->bytesAfter;
        change.history->algorithm = algorithmName(result->algorithm);
        change.history->durationMs = finished.durationMs;
        change.history->success = true;
        // Only a path already recorded when the run began has a record to clear, so other files
        // cause no deletion later.
        change.clearsIncompressibleRecord = incompressiblePaths.contains(change.path);
    } else if (const auto* skip = std::get_if<SkipKind>(&finished.outcome)) {
        change.processed = change.size;
        // Tested before the skip kind, because a vanished or changed file also carries a skip kind
        // and would otherwise be counted as an ordinary skip.
        if (countsAsFailure(finished.skipError)) {
            fail(change, kind, name, batchFailureReasonText(*finished.skipError), finished.durationMs, now);
        } else if (*skip == SkipKind::alreadyDone) {
            change.kind = Change::skippedAlreadyDone;
        } else if (*skip == SkipKind::incompressible) {
            change.kind = Change::skippedIncompressible;
            change.rowID = finished.item.id;
        } else {
            // Takes every remaining skip kind. Unlike the two skips above, it leaves a history
            // entry, so the user can see why the file was passed over.
            change.kind = Change::skippedInUse;
            change.history = entry(kind, change, now);
            change.history->errorMessage = inUseHistoryText;
        }
    } else {
        const auto& failure = std::get<BatchFailure>(finished.outcome);
        // The failure is itself a variant: a file error is translated to text, while the other
        // alternatives must have a `text` member or this does not compile.
        std::string reason = std::visit(
            [](const auto& cause) -> std::string {
                if constexpr (std::is_same_v<std::decay_t<decltype(cause)>, FileCompressionError>) {
                    return batchFailureReasonText(cause);
                } else {
                    return cause.text;
                }
            },
            failure);
        fail(change, kind, name, std::move(reason), finished.durationMs, now);
    }
    // Only what the GUI step reads travels: the history entry has the path.
    if (change.kind != Change::skippedIncompressible && !change.clearsIncompressibleRecord) {
        change.path = std::string();
    }
    return change;
}

void applyStarted(OperationProgress& progress, const std::string& displayName) {
    progress.setCurrentFileName(displayName);
}

// Folding even one change through PendingChanges keeps this route and the mailbox route on the
// same rules for applying a change.
void applyFinished(OperationProgress& progress, FinishedChange change) {
    PendingChanges pending(progress.pendingLogBuffer().capacity());
    pending.addFinished(std::move(change));
    pending.applyTo(progress);
}

struct BatchEventHandler::Mailbox {
    explicit Mailbox(std::int64_t capacity) : changes(capacity) {}
    // Guards `changes` only for a fold or a swap, never across a wait.
    std::mutex mutex;
    PendingChanges changes;
};

// `progress` must not be null, as its buffer's capacity is read here. That read uses m_progress
// because the parameter has already been moved from, so m_progress must stay declared before
// m_mailbox.
BatchEventHandler::BatchEventHandler(ActiveOperation::Kind kind, std::shared_ptr<OperationProgress> progress,
                                     std::shared_ptr<const std::unordered_set<std::string>> incompressiblePaths)
    : m_kind(kind),
      m_progress(std::move(progress)),
      m_incompressiblePaths(std::move(incompressiblePaths)),
      // The capacity is fixed when the progress object is made.
      m_mailbox(std::make_shared<Mailbox>(m_progress->pendingLogBuffer().capacity())) {}

void BatchEventHandler::operator()(const compression::BatchEvent& event) const {
    if (const auto* started = std::get_if<compression::BatchStarted>(&event)) {
        post([&](PendingChanges& changes) { changes.addStarted(started->item.displayName); });
        return;
    }
    // The change is worked out before post takes the lock, so workers do not hold each other up
    // with text conversion. The time is taken here too, so history shows when the file finished,
    // not when the GUI caught up.
    FinishedChange change = describeFinished(m_kind, std::get<compression::BatchFinished>(event),
                                             *m_incompressiblePaths, OperationProgress::Clock::now());
    post([&](PendingChanges& changes) { changes.addFinished(std::move(change)); });
}

// Calls `add` before returning, which is why callers may pass lambdas that capture their locals by
// reference.
void BatchEventHandler::post(const std::function<void(PendingChanges&)>& add) const {
    bool wasEmpty = false;
    {
        const std::lock_guard lock(m_mailbox->mutex);
        // Must be read before the add and under the same lock. Then only the worker that finds the
        // mailbox empty queues a drain; checked after the add or outside the lock, a drain could
        // be missed or queued twice.
        wasEmpty = m_mailbox->changes.isEmpty();
        add(m_mailbox->changes);
    }
    if (!wasEmpty) {
        return;  // a drain is on its way
    }
    OperationProgress* progress = m_progress.get();
    // Always queued, even if the caller is already on the progress object's thread. The lambda
    // holds its own reference to the mailbox, which therefore outlives the handler if the run ends
    // first.
    QMetaObject::invokeMethod(
        progress,
        [progress, mailbox = m_mailbox] {
            // The contents are taken under the lock but applied after it is released, so workers
            // can go on posting during a slow GUI update. A change that arrives meanwhile finds
            // the mailbox empty and queues the next drain.
            PendingChanges taken = [&mailbox] {
                const std::lock_guard lock(mailbox->mutex);
                return mailbox->changes.take();
            }();
            taken.applyTo(*progress);
        },
        Qt::QueuedConnection);
}

}  // namespace tolvane::operations
