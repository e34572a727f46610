/*
 * Runs a loop on its own thread that takes the readings, queues them to the progress object's
 * thread and sleeps for one period. One stop state, shared by the sampler, the loop and the queued
 * calls, ends it from either side.
 */
#include "operations/MemorySampler.h"

#include "operations/MemoryMonitor.h"

#include <QMetaObject>

#include <condition_variable>
#include <mutex>
#include <utility>

namespace tolvane::operations {

MemoryReadings MemoryReadings::system() {
    return {&MemoryMonitor::footprint, &MemoryMonitor::systemAvailableBytes};
}

void applyMemorySample(OperationProgress& progress, std::optional<std::uint64_t> footprint, std::uint64_t available) {
    progress.setCurrentMemoryBytes(footprint.value_or(0));
    // An unreadable footprint shows as 0 but leaves the peak alone.
    if (footprint && progress.peakMemoryBytes() < *footprint) {
        progress.setPeakMemoryBytes(*footprint);
    }
    progress.setSystemAvailableMemoryBytes(available);
}

MemorySampler::MemorySampler(std::shared_ptr<OperationProgress> progress, MemoryReadings readings,
                             std::chrono::nanoseconds period) {
    // The lambda owns its progress, readings and stop source, so it never touches the sampler
    // itself.
    m_thread = std::jthread([progress = std::move(progress), readings = std::move(readings), period,
                             stop = m_stop](std::stop_token) mutable {
        std::mutex mutex;
        std::condition_variable_any wake;
        const std::stop_token token = stop.get_token();
        while (!token.stop_requested()) {
            const std::optional<std::uint64_t> footprint = readings.footprint();
            const std::uint64_t available = readings.available();
            OperationProgress* target = progress.get();
            QMetaObject::invokeMethod(
                target,
                [target, footprint, available, stop]() mutable {
                    // A complete run keeps its last figures for the sheet.
                    if (target->isFinished()) {
                        stop.request_stop();
                        return;
                    }
                    applyMemorySample(*target, footprint, available);
                },
                Qt::QueuedConnection);
            std::unique_lock lock(mutex);
            // The predicate is always false, so only the period running out or a stop request ends
            // the wait. The mutex guards no data; the wait just needs a lock.
            wake.wait_for(lock, token, period, [] { return false; });
        }
    });
}

// The loop ignores the jthread's own token, so m_stop must be set before the member's destructor
// joins.
MemorySampler::~MemorySampler() {
    stop();
}

void MemorySampler::stop() {
    m_stop.request_stop();
}

}  // namespace tolvane::operations
