#pragma once
// Status cells inspect their own file when its state is not known yet: the
// table asks for the rows it shows, this class inspects a few at a time off
// the GUI thread and stores each result in the status cache on the GUI
// thread, through the scan's own outcome-to-entry step with the stamp taken
// when the inspection began, so an older result never replaces a newer one.
// Unlike the scan, it does not read the list of files that earlier runs
// recorded as incompressible: a file inspected here shows the state found on
// disk, so that re-inspecting such a file offers it to compression again.
//
// Requests wait in a queue; the table drops the ones whose rows it no
// longer shows. A started inspection always stores its result, and so does
// a retry, which bypasses the queue.
//
// GUI thread only. The destructor waits for running inspections; their
// results are then dropped.

#include "scanning/DisplayRow.h"
#include "scanning/InspectionOutcome.h"

#include <QObject>

#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <unordered_set>

namespace tolvane::scanning {
class FileStatusCache;
}

namespace tolvane::views {

class CellInspection final : public QObject {
    Q_OBJECT
public:
    CellInspection(scanning::FileStatusCache& cache, scanning::FileInspection inspect, int maxRunning = 4,
                   QObject* parent = nullptr);
    ~CellInspection() override;

    // Queues the row unless it is queued or running already.
    void request(const scanning::DisplayRow& row);
    // Drops queued requests whose row `isShown` says is gone.
    void dropQueuedUnless(const std::function<bool(std::string_view id)>& isShown);
    // "再試行": marks the row `notInspected` (one cache change) and inspects
    // it at once, whatever is queued.
    void retry(const scanning::DisplayRow& row);

    [[nodiscard]] std::size_t queuedCount() const { return m_queue.size(); }
    [[nodiscard]] std::size_t runningCount() const { return m_running; }

signals:
    // After each stored result.
    void stored(const QByteArray& id);

private:
    void startQueued();
    void start(const scanning::DisplayRow& row);
    void finish(const std::string& id, scanning::FileStatusEntry entry, bool failed, std::uint64_t stamp,
                const std::string& path);

    scanning::FileStatusCache& m_cache;
    scanning::FileInspection m_inspect;
    std::size_t m_maxRunning;
    std::deque<scanning::DisplayRow> m_queue;
    std::unordered_set<std::string> m_pending;  // queued or running
    std::size_t m_running = 0;
    struct Worker {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    std::list<Worker> m_workers;
};

}  // namespace tolvane::views
