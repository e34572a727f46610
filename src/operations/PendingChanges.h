#pragma once
// The changes of finished files on their way to the GUI thread, folded
// together: counters summed, lists appended in arrival order, the history
// entries bounded to the run's history capacity (older ones only counted).
// However many files finish before the GUI thread gets to them, what waits
// stays small.
//
// Not thread-safe by itself: the batch event handler guards it.

#include "operations/BatchEventHandler.h"
#include "operations/OperationProgress.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvane::operations {

class PendingChanges {
public:
    explicit PendingChanges(std::int64_t historyCapacity) : m_historyCapacity(historyCapacity) {}

    [[nodiscard]] bool isEmpty() const { return m_isEmpty; }

    void addStarted(std::string displayName);
    void addFinished(FinishedChange change);

    // Moves everything out, leaving this empty with the same capacity.
    [[nodiscard]] PendingChanges take() {
        PendingChanges taken(m_historyCapacity);
        std::swap(taken, *this);
        return taken;
    }

    // GUI thread: applies everything to `progress` (each field once) and
    // leaves this empty.
    void applyTo(OperationProgress& progress);

private:
    std::int64_t m_historyCapacity;
    bool m_isEmpty = true;
    std::optional<std::string> m_currentFileName;
    std::int64_t m_finished = 0;
    std::int64_t m_saved = 0;
    std::int64_t m_processed = 0;
    std::int64_t m_skipped = 0;
    std::int64_t m_inUseSkipped = 0;
    std::int64_t m_skippedBytes = 0;
    std::vector<OperationProgress::Failure> m_failures;
    std::vector<std::string> m_incompressibleRowIDs;
    std::vector<OperationProgress::PendingIncompressible> m_pendingIncompressible;
    std::vector<std::string> m_clearedPaths;
    std::deque<OperationProgress::PendingLog> m_history;
    std::int64_t m_droppedHistory = 0;
};

}  // namespace tolvane::operations
