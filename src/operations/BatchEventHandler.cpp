#include "operations/BatchEventHandler.h"

#include "models/Uuid.h"
#include "operations/HistoryTexts.h"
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
    return skipError && (skipError->kind() == FileCompressionError::Kind::fileNotFound ||
                         skipError->kind() == FileCompressionError::Kind::fileChangedDuringOperation);
}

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
    change.rowID = finished.item.id;
    change.path = support::pathText(finished.item.url);
    change.size = finished.item.logicalSize.value_or(0);
    const std::string& name = finished.item.displayName;

    if (const auto* result = std::get_if<compression::CompressionResult>(&finished.outcome)) {
        change.kind = Change::succeeded;
        change.saved = std::max<std::int64_t>(result->bytesBefore - result->bytesAfter, 0);
        change.processed = result->bytesBefore;
        change.history = entry(kind, change, now);
        change.history->sizeBefore = result->bytesBefore;
        change.history->sizeAfter = result->bytesAfter;
        change.history->algorithm = algorithmName(result->algorithm);
        change.history->durationMs = finished.durationMs;
        change.history->success = true;
        change.clearsIncompressibleRecord = incompressiblePaths.contains(change.path);
    } else if (const auto* skip = std::get_if<SkipKind>(&finished.outcome)) {
        change.processed = change.size;
        if (countsAsFailure(finished.skipError)) {
            fail(change, kind, name, batchFailureReasonText(*finished.skipError), finished.durationMs, now);
        } else if (*skip == SkipKind::alreadyDone) {
            change.kind = Change::skippedAlreadyDone;
        } else if (*skip == SkipKind::incompressible) {
            change.kind = Change::skippedIncompressible;
        } else {
            change.kind = Change::skippedInUse;
            change.history = entry(kind, change, now);
            change.history->errorMessage = inUseHistoryText;
        }
    } else {
        const auto& failure = std::get<BatchFailure>(finished.outcome);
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
    return change;
}

void applyStarted(OperationProgress& progress, const std::string& displayName) {
    progress.setCurrentFileName(displayName);
}

void applyFinished(OperationProgress& progress, FinishedChange change) {
    switch (change.kind) {
    case Change::succeeded:
        progress.setBytesSavedSoFar(progress.bytesSavedSoFar() + change.saved);
        progress.setBytesProcessedSoFar(progress.bytesProcessedSoFar() + change.processed);
        progress.setCurrent(progress.current() + 1);
        progress.appendPendingLog(std::move(*change.history));
        if (change.clearsIncompressibleRecord) {
            progress.insertClearedIncompressiblePath(change.path);
        }
        return;
    case Change::skippedAlreadyDone:
    case Change::skippedIncompressible:
    case Change::skippedInUse:
        progress.setBytesProcessedSoFar(progress.bytesProcessedSoFar() + change.processed);
        progress.setCurrent(progress.current() + 1);
        progress.setSkippedCount(progress.skippedCount() + 1);
        progress.setSkippedBytes(progress.skippedBytes() + change.size);
        if (change.kind == Change::skippedIncompressible) {
            progress.insertIncompressibleRowID(change.rowID);
            progress.appendPendingIncompressible({change.path, change.size});
        } else if (change.kind == Change::skippedInUse) {
            progress.setInUseSkippedCount(progress.inUseSkippedCount() + 1);
            progress.appendPendingLog(std::move(*change.history));
        }
        return;
    case Change::failed:
        progress.appendFailure(std::move(*change.failure));
        progress.setBytesProcessedSoFar(progress.bytesProcessedSoFar() + change.processed);
        progress.setCurrent(progress.current() + 1);
        progress.appendPendingLog(std::move(*change.history));
        return;
    }
}

BatchEventHandler::BatchEventHandler(ActiveOperation::Kind kind, std::shared_ptr<OperationProgress> progress,
                                     std::shared_ptr<const std::unordered_set<std::string>> incompressiblePaths)
    : m_kind(kind), m_progress(std::move(progress)), m_incompressiblePaths(std::move(incompressiblePaths)) {}

void BatchEventHandler::operator()(const compression::BatchEvent& event) const {
    OperationProgress* progress = m_progress.get();
    if (const auto* started = std::get_if<compression::BatchStarted>(&event)) {
        QMetaObject::invokeMethod(
            progress, [progress, name = started->item.displayName] { applyStarted(*progress, name); },
            Qt::QueuedConnection);
        return;
    }
    const auto& finished = std::get<compression::BatchFinished>(event);
    FinishedChange change = describeFinished(m_kind, finished, *m_incompressiblePaths, OperationProgress::Clock::now());
    QMetaObject::invokeMethod(
        progress, [progress, change = std::move(change)]() mutable { applyFinished(*progress, std::move(change)); },
        Qt::QueuedConnection);
}

}  // namespace tolvane::operations
