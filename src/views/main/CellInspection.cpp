/*
 * Runs file inspections on worker threads and brings their results back to the GUI thread. A
 * request passes from the queue through startQueued() to start(), whose thread posts finish();
 * that stores the entry, announces it and pulls in the next queued row. The queue, the pending set
 * and the running count are touched on the GUI thread alone, so they need no lock; a worker shares
 * only its done flag.
 */
#include "views/main/CellInspection.h"

#include "scanning/FileStatusCache.h"
#include "support/Log.h"

#include <QMetaObject>

namespace tolvane::views {

CellInspection::CellInspection(scanning::FileStatusCache& cache, scanning::FileInspection inspect, int maxRunning,
                               QObject* parent)
    : QObject(parent),
      m_cache(cache),
      m_inspect(std::move(inspect)),
      m_maxRunning(static_cast<std::size_t>(std::max(1, maxRunning))) {}

CellInspection::~CellInspection() {
    // Joined before the QObject goes: a worker's queued call targets `this`.
    m_workers.clear();
}

void CellInspection::request(const scanning::DisplayRow& row) {
    if (!m_pending.insert(std::string(row.id())).second) {
        return;
    }
    m_queue.push_back(row);
    startQueued();
}

void CellInspection::dropQueuedUnless(const std::function<bool(std::string_view id)>& isShown) {
    std::erase_if(m_queue, [&](const scanning::DisplayRow& row) {
        if (isShown(row.id())) {
            return false;
        }
        // Without this the id would still count as pending, and request() would refuse the row
        // when it is shown again.
        m_pending.erase(std::string(row.id()));
        return true;
    });
}

void CellInspection::retry(const scanning::DisplayRow& row) {
    m_cache.markNotInspected(std::string(row.id()));
    m_pending.insert(std::string(row.id()));
    // A queued copy goes, or the row would be inspected a second time when its turn came.
    std::erase_if(m_queue, [&](const scanning::DisplayRow& queued) { return queued.id() == row.id(); });
    // The limit is not checked here: with 4 of 4 running, a retry makes 5, and queued rows wait
    // until the count is down to 3.
    start(row);
}

void CellInspection::startQueued() {
    while (m_running < m_maxRunning && !m_queue.empty()) {
        auto row = std::move(m_queue.front());
        m_queue.pop_front();
        start(row);
    }
}

void CellInspection::start(const scanning::DisplayRow& row) {
    ++m_running;
    // Finished workers are joined (at once) here rather than detached.
    std::erase_if(m_workers, [](const Worker& worker) { return worker.done->load(); });
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The worker gets its own strings, since the row is only borrowed for this call.
    std::string id(row.id());
    std::string path(row.url());
    const auto stamp = scanning::FileStatusCache::nextStamp();
    std::jthread thread([this, done, id = std::move(id), path = std::move(path), stamp, inspect = m_inspect]() mutable {
        auto outcome = scanning::inspectFile(path, inspect, {});
        QMetaObject::invokeMethod(
            this,
            [this, id = std::move(id), path = std::move(path), stamp, outcome = std::move(outcome)]() mutable {
                finish(id, std::move(outcome.entry), outcome.failed, stamp, path);
            },
            Qt::QueuedConnection);
        // Set after the result is posted, so joining a worker marked done waits only for its
        // thread to return.
        done->store(true);
    });
    m_workers.push_back({std::move(done), std::move(thread)});
}

void CellInspection::finish(const std::string& id, scanning::FileStatusEntry entry, bool failed, std::uint64_t stamp,
                            const std::string& path) {
    --m_running;
    m_pending.erase(id);
    if (failed && entry.kind() == scanning::FileStatusEntry::Kind::error) {
        support::uiLog.error("inspect failed for %{private}s: %{public}s", path, entry.errorMessage());
    }
    m_cache.store(id, std::move(entry), stamp);
    emit stored(QByteArray(id.data(), static_cast<qsizetype>(id.size())));
    startQueued();
}

}  // namespace tolvane::views
