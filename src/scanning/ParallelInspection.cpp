/*
 * Inspects a folder's file rows in parallel and brings the results back to the GUI thread. start()
 * freezes the input in a shared Run and launches a coordinator thread, which splits the rows into
 * chunks, runs one worker per chunk and joins them all. Workers collect updates privately and pass
 * them through handOver(), which queues applyBatch() on the GUI thread and blocks until it has run
 * or a stop comes. The completion is queued last, behind every batch. One stop source ends the
 * loops and the waits alike.
 */
#include "scanning/ParallelInspection.h"

#include "compression/FileCompressionInspector.h"
#include "support/Log.h"

#include <QMetaObject>
#include <QThread>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>

namespace tolvane::scanning {

namespace {

using Clock = std::chrono::system_clock;

// Inspections are background work: below the GUI thread, above the
// table's recomputation.
void lowerThreadPriority() {
    // On Linux a thread id given to setpriority changes that thread alone. The nice value is
    // absolute, so repeated calls don't add up, and a failure is ignored because only the speed
    // depends on it.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    (void)::setpriority(PRIO_PROCESS, tid, 5);
}

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// `value` with `decimals` (0 or 2) digits after the point.
std::string fixed(int decimals, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

}  // namespace

int activeProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    // Used when the affinity mask can't be read; hardware_concurrency() may return 0, hence the
    // lower bound.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int inspectionWorkerCount(int processors) {
    return std::clamp(processors, 2, 8);
}

std::vector<std::pair<std::size_t, std::size_t>> inspectionChunks(std::size_t rows, int workers) {
    const auto count = static_cast<std::size_t>(std::max(1, workers));
    // Rounding up can leave fewer chunks than workers: 9 rows for 8 workers give size 2 and five
    // chunks, (0,2), (2,2), (4,2), (6,2) and (8,1). Zero rows give no chunks at all.
    const std::size_t chunk = std::max<std::size_t>(1, (rows + count - 1) / count);
    std::vector<std::pair<std::size_t, std::size_t>> chunks;
    for (std::size_t first = 0; first < rows; first += chunk) {
        chunks.emplace_back(first, std::min(chunk, rows - first));
    }
    return chunks;
}

// The workers call `inspect`, `incompressible` and `now` at the same time without a lock, so
// functions passed in through the options must allow concurrent calls.
struct ParallelInspection::Run {
    SharedDisplayRows rows;
    std::vector<std::size_t> fileRows;  // indices into rows, in order
    IncompressibleRule incompressible;
    FileInspection inspect;
    InspectionOptions::WallClock now;
    std::size_t batchSize = 0;
    double flushInterval = 0;
    int workers = 0;
    Clock::time_point startedAt;
    std::stop_token stop;
};

ParallelInspection::ParallelInspection(FileStatusCache& cache, Options options, QObject* parent)
    : QObject(parent), m_cache(&cache), m_options(std::move(options)) {
    if (!m_options.inspect) {
        m_options.inspect = [](const std::filesystem::path& url) {
            return compression::FileCompressionInspector::inspect(url);
        };
    }
    if (!m_options.now) {
        m_options.now = [] { return Clock::now(); };
    }
    // A batch size of 0 becomes 1, so a hand-over always needs at least one pending result.
    m_options.batchSize = std::max<std::size_t>(1, m_options.batchSize);
}

// The join blocks the GUI thread, so a batch queued by a worker can't be applied meanwhile.
// Requesting the stop first releases workers waiting in handOver(); without it this would
// deadlock. Joining here also makes sure no thread uses the members while they are destroyed.
ParallelInspection::~ParallelInspection() {
    Q_ASSERT(QThread::currentThread() == thread());
    m_stop.request_stop();
    if (m_coordinator.joinable()) {
        m_coordinator.join();
    }
}

void ParallelInspection::stop() {
    m_stop.request_stop();
}

void ParallelInspection::start(SharedDisplayRows rows, SharedIncompressiblePaths incompressible, ScanActivity* activity,
                               std::stop_token stop, DoneHandler done) {
    Q_ASSERT(QThread::currentThread() == thread());
    Q_ASSERT(!m_started);
    m_started = true;
    // If `stop` was already requested, the callback runs right here. The workers then end before
    // their first file, and `done` still arrives with zero figures.
    m_forwardStop.emplace(std::move(stop), RequestStop{m_stop});

    auto run = std::make_shared<Run>();
    if (rows) {
        for (std::size_t index = 0; index < rows->size(); ++index) {
            if ((*rows)[index].kind() == DisplayRow::DisplayKind::file) {
                run->fileRows.push_back(index);
            }
        }
    }
    // Null rows end up here too. `done` is queued rather than called, so it never runs inside
    // start().
    if (run->fileRows.empty()) {
        QMetaObject::invokeMethod(
            this, [done = std::move(done)] { done(InspectionStats{}); }, Qt::QueuedConnection);
        return;
    }
    const auto total = static_cast<std::int64_t>(run->fileRows.size());
    m_workerCount = m_options.workers > 0 ? m_options.workers : inspectionWorkerCount(activeProcessorCount());
    support::uiLog.info("inspectChildren start: total=%{public}ld workers=%{public}ld", total,
                        static_cast<std::int64_t>(m_workerCount));

    run->rows = std::move(rows);
    run->incompressible = incompressibleRule(std::move(incompressible));
    run->inspect = m_options.inspect;
    run->now = m_options.now;
    run->batchSize = m_options.batchSize;
    run->flushInterval = m_options.flushInterval.count();
    run->workers = m_workerCount;
    run->startedAt = run->now();
    run->stop = m_stop.get_token();

    m_activity = activity;
    if (activity != nullptr) {
        activity->setPhase(ScanActivity::Phase::inspecting(0, total));
    }
    // The thread uses `this` without owning it, which holds because the destructor joins it.
    m_coordinator = std::jthread([this, run = std::shared_ptr<const Run>(std::move(run)),
                                  done = std::move(done)]() mutable { runCoordinator(run, std::move(done)); });
}

void ParallelInspection::runCoordinator(const std::shared_ptr<const Run>& run, DoneHandler done) {
    lowerThreadPriority();
    const auto chunks = inspectionChunks(run->fileRows.size(), run->workers);
    // One slot per chunk, sized before the workers start: each writes only its own, so no lock is
    // needed, and the slots are read only after the join.
    std::vector<InspectionStats> results(chunks.size());
    {
        std::vector<std::jthread> workers;
        workers.reserve(chunks.size());
        for (std::size_t index = 0; index < chunks.size(); ++index) {
            // `index` is copied because the loop goes on changing it. The references stay valid
            // because the enclosing block joins the workers before those objects go.
            workers.emplace_back([this, &run, &results, &chunks, index] {
                lowerThreadPriority();
                results[index] = runWorker(*run, chunks[index].first, chunks[index].second);
            });
        }
    }  // joins every worker
    // The times are summed over the workers, so eight workers busy for one second each report 8 s
    // of inspecting for about 1 s elapsed.
    InspectionStats total;
    for (const InspectionStats& result : results) {
        total += result;
    }
    const double elapsed = seconds(run->now() - run->startedAt);
    const auto count = static_cast<std::int64_t>(run->fileRows.size());
    // The wall clock can be set back or show no progress, so a rate is computed only for a
    // positive elapsed time.
    const double rate = elapsed > 0 ? static_cast<double>(count) / elapsed : 0;
    support::uiLog.info(
        "inspectChildren done: total=%{public}ld elapsed=%{public}ss rate=%{public}s files/s errors=%{public}ld "
        "inspect=%{public}ss flush=%{public}ss",
        count, fixed(2, elapsed), fixed(0, rate), total.errors, fixed(2, total.inspectSec), fixed(2, total.flushSec));
    // Posted after every batch of the workers, so it runs after they were
    // applied.
    QMetaObject::invokeMethod(
        this, [done = std::move(done), total] { done(total); }, Qt::QueuedConnection);
}

InspectionStats ParallelInspection::runWorker(const Run& run, std::size_t first, std::size_t count) {
    InspectionStats stats;
    Batch pending;
    pending.reserve(run.batchSize);
    Clock::time_point lastFlush = run.now();
    // The swap empties `pending` and leaves it a freshly reserved buffer. The interval restarts
    // after the wait, so time spent blocked on the GUI thread doesn't count towards the next
    // hand-over.
    auto flush = [&] {
        const Clock::time_point flushStart = run.now();
        Batch batch;
        batch.reserve(run.batchSize);
        batch.swap(pending);
        handOver(run, std::move(batch));
        const Clock::time_point after = run.now();
        stats.flushSec += seconds(after - flushStart);
        lastFlush = after;
    };
    for (std::size_t position = first; position < first + count; ++position) {
        if (run.stop.stop_requested()) {
            break;
        }
        const DisplayRow& row = (*run.rows)[run.fileRows[position]];
        const Clock::time_point rowStart = run.now();
        const InspectionStamp stamp = FileStatusCache::nextStamp();
        InspectionOutcome outcome =
            inspectFile(std::filesystem::path(std::string(row.url())), run.inspect, run.incompressible);
        const Clock::time_point rowEnd = run.now();
        stats.inspectSec += seconds(rowEnd - rowStart);
        if (outcome.failed) {
            ++stats.errors;
        }
        pending.push_back({std::string(row.id()), std::move(outcome.entry), stamp});
        // Both conditions must hold: with the defaults, 1000 results after 0.1 s keep piling up
        // until 0.25 s have passed, so a batch may well exceed `batchSize`.
        if (pending.size() >= run.batchSize && seconds(rowEnd - lastFlush) >= run.flushInterval) {
            flush();
        }
    }
    // Also reached after a stop; handOver() then queues the batch without staying to wait for it.
    if (!pending.empty()) {
        flush();
    }
    return stats;
}

void ParallelInspection::handOver(const Run& run, Batch batch) {
    struct Gate {
        std::mutex mutex;
        std::condition_variable_any applied;
        bool done = false;
    };
    // Shared with the queued call, since a stop can end the wait first and the call would still
    // lock the gate later.
    auto gate = std::make_shared<Gate>();
    QMetaObject::invokeMethod(
        this,
        [this, gate, batch = std::move(batch)]() mutable {
            applyBatch(std::move(batch));
            {
                const std::lock_guard lock(gate->mutex);
                gate->done = true;
            }
            gate->applied.notify_one();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(gate->mutex);
    // The predicate covers a batch applied before the wait began. A stop ends the wait as well,
    // and the result is ignored because the worker goes on the same way.
    gate->applied.wait(lock, run.stop, [&gate] { return gate->done; });
}

// A refused batch changes neither cache nor progress, yet returning normally still opens the
// worker's gate.
void ParallelInspection::applyBatch(Batch batch) {
    if (m_options.acceptBatch && !m_options.acceptBatch()) {
        return;
    }
    // Taken before the batch is moved away.
    const auto size = static_cast<std::int64_t>(batch.size());
    if (m_cache) {
        m_cache->apply(std::move(batch));
    }
    if (m_activity) {
        const ScanActivity::Phase& phase = m_activity->phase();
        // Progress advances only while the activity is still inspecting, so a late batch can't
        // bring that phase back once another has replaced it.
        if (phase.kind == ScanActivity::Phase::Kind::inspecting) {
            m_activity->setPhase(
                ScanActivity::Phase::inspecting(std::min(phase.done + size, phase.total), phase.total));
        }
    }
}

}  // namespace tolvane::scanning
