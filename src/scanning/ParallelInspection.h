#pragma once
// Inspects the file rows of one loaded folder on a few parallel workers and
// hands the results to the status cache in large batches, so the GUI thread
// applies a few big updates (one cache version each) instead of one per
// file, while the scan activity's progress advances with every batch.
//
// Each worker takes one contiguous chunk of the rows, keeps its results in
// a private list and hands them over only when at least `batchSize` are
// pending and `flushInterval` has passed since its last hand-over, and once
// more at its end. A hand-over waits until the GUI thread has applied the
// batch, but that wait ends on stop, so stopping and joining never
// deadlocks. After a stop every worker still hands over what it has, and
// the completion handler runs only after those batches were applied.
//
// One run per object. The object lives on the GUI thread; destroying it
// stops and joins the run, and nothing it posted runs afterwards.

#include "scanning/RequestStop.h"
#include "scanning/DisplayRow.h"
#include "scanning/FileStatusCache.h"
#include "scanning/InspectionOutcome.h"
#include "scanning/ScanActivity.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace tolvane::scanning {

// The figures of one worker and, summed, of one folder.
struct InspectionStats {
    std::int64_t errors = 0;  // failed inspections, missing files included
    double inspectSec = 0;    // time spent inspecting
    double flushSec = 0;      // time from handing a batch over until running again

    InspectionStats& operator+=(const InspectionStats& other) {
        errors += other.errors;
        inspectSec += other.inspectSec;
        flushSec += other.flushSec;
        return *this;
    }
};

// Processors this process may run on (its affinity mask); at least 1.
[[nodiscard]] int activeProcessorCount();
// Parallel workers for one folder: the processors, at least 2 and at most 8.
[[nodiscard]] int inspectionWorkerCount(int processors);
// Contiguous chunks (first index, count) of `rows` rows for `workers`
// workers: ceil(rows / workers) each (at least 1), the last one shorter.
[[nodiscard]] std::vector<std::pair<std::size_t, std::size_t>> inspectionChunks(std::size_t rows, int workers);

struct InspectionOptions {
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    // Empty: FileCompressionInspector::inspect.
    FileInspection inspect;
    // Empty: the system clock.
    WallClock now;
    // 0: inspectionWorkerCount(activeProcessorCount()).
    int workers = 0;
    std::size_t batchSize = 1000;
    std::chrono::duration<double> flushInterval{0.25};
    // Asked on the GUI thread before each batch is applied; a batch it
    // refuses is dropped (a newer inspection of the same rows took over).
    // Empty: every batch is applied.
    std::function<bool()> acceptBatch;
};

class ParallelInspection final : public QObject {
    Q_OBJECT
public:
    using DoneHandler = std::function<void(const InspectionStats&)>;

    using Options = InspectionOptions;

    explicit ParallelInspection(FileStatusCache& cache, Options options = {}, QObject* parent = nullptr);
    ~ParallelInspection() override;

    // Starts inspecting the `file` rows of `rows`, in order. `activity`
    // (may be null) goes to inspecting(0, n) at once and advances with each
    // applied batch. `stop` ends the run early. `done` runs on the GUI thread
    // when every worker has ended and its batches are applied; with no file
    // rows it runs soon after, with nothing logged and the activity left
    // alone.
    void start(SharedDisplayRows rows, SharedIncompressiblePaths incompressible, ScanActivity* activity,
               std::stop_token stop, DoneHandler done);
    // Requests the end of the run; the workers finish the file in hand.
    void stop();
    // Workers the run was started with (0 before start or without files).
    [[nodiscard]] int workerCount() const { return m_workerCount; }

private:
    // What the threads of one run share; read-only once started.
    struct Run;
    using Batch = std::vector<FileStatusCache::Update>;

    // Coordinator thread: runs the workers, sums and logs their figures and
    // posts the completion.
    void runCoordinator(const std::shared_ptr<const Run>& run, DoneHandler done);
    // Worker thread: inspects rows [first, first + count) of the run.
    InspectionStats runWorker(const Run& run, std::size_t first, std::size_t count);
    // Worker thread: posts `batch` to the GUI thread and waits until it was
    // applied or the run is stopped.
    void handOver(const Run& run, Batch batch);
    // GUI thread.
    void applyBatch(Batch batch);

    QPointer<FileStatusCache> m_cache;
    QPointer<ScanActivity> m_activity;
    Options m_options;
    int m_workerCount = 0;
    bool m_started = false;
    std::stop_source m_stop;
    std::optional<std::stop_callback<RequestStop>> m_forwardStop;
    std::jthread m_coordinator;
};

}  // namespace tolvane::scanning
