/*
 * Folds a run's file events into sums and lists, then adds them to the figures OperationProgress
 * already holds. addStarted() and addFinished() only touch this object; applyTo() is the one step
 * that reaches the progress object and its signals. It resets itself afterwards, so applying the
 * same object twice adds nothing.
 */
#include "operations/PendingChanges.h"

#include <utility>

namespace tolvane::operations {

using Change = FinishedChange::Kind;

// Only the latest name survives: after three starts the sheet goes straight to the third.
void PendingChanges::addStarted(std::string displayName) {
    m_currentFileName = std::move(displayName);
    m_isEmpty = false;
}

void PendingChanges::addFinished(FinishedChange change) {
    m_isEmpty = false;
    ++m_finished;
    m_processed += change.processed;
    switch (change.kind) {
    case Change::succeeded:
        m_saved += change.saved;
        if (change.clearsIncompressibleRecord) {
            m_clearedPaths.push_back(std::move(change.path));
        }
        break;
    case Change::skippedAlreadyDone:
    case Change::skippedIncompressible:
    case Change::skippedInUse:
        ++m_skipped;
        m_skippedBytes += change.size;
        if (change.kind == Change::skippedIncompressible) {
            m_incompressibleRowIDs.push_back(std::move(change.rowID));
            m_pendingIncompressible.push_back({std::move(change.path), change.size});
        } else if (change.kind == Change::skippedInUse) {
            ++m_inUseSkipped;
        }
        break;
    // A failed change must carry its `failure`, which is dereferenced here untested.
    case Change::failed: m_failures.push_back(std::move(*change.failure)); break;
    }
    if (change.history) {
        m_history.push_back(std::move(*change.history));
        // With capacity 3, a fourth entry pushes out the oldest and counts it. With capacity 0 or
        // less the entry just added goes out again, so only the count grows.
        if (static_cast<std::int64_t>(m_history.size()) > std::max<std::int64_t>(m_historyCapacity, 0)) {
            m_history.pop_front();
            ++m_droppedHistory;
        }
    }
}

void PendingChanges::applyTo(OperationProgress& progress) {
    if (m_currentFileName) {
        progress.setCurrentFileName(*m_currentFileName);
    }
    if (m_finished > 0) {
        // The setters take totals, hence the read and add. Each one signals by itself, so a
        // directly connected slot can see some figures still old until this block is through.
        progress.setBytesSavedSoFar(progress.bytesSavedSoFar() + m_saved);
        progress.setBytesProcessedSoFar(progress.bytesProcessedSoFar() + m_processed);
        progress.setCurrent(progress.current() + m_finished);
        progress.setSkippedCount(progress.skippedCount() + m_skipped);
        progress.setSkippedBytes(progress.skippedBytes() + m_skippedBytes);
        progress.setInUseSkippedCount(progress.inUseSkippedCount() + m_inUseSkipped);
    }
    if (!m_failures.empty()) {
        progress.appendFailures(std::move(m_failures));
    }
    for (const std::string& id : m_incompressibleRowIDs) {
        progress.insertIncompressibleRowID(id);
    }
    for (auto& entry : m_pendingIncompressible) {
        progress.appendPendingIncompressible(std::move(entry));
    }
    for (const std::string& path : m_clearedPaths) {
        progress.insertClearedIncompressiblePath(path);
    }
    // The count must get through even without entries, as happens with capacity 0.
    if (!m_history.empty() || m_droppedHistory > 0) {
        progress.appendPendingLogs(std::move(m_history), m_droppedHistory);
    }
    *this = PendingChanges(m_historyCapacity);
}

}  // namespace tolvane::operations
