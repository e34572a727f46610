#pragma once
// Runs a list of files through the engine with a bounded number in flight.

#include "compression/batch/BatchSummary.h"
#include "compression/batch/BatchTypes.h"

#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace tolvane::compression {

// Knows nothing of the store, the windows or the gate: the caller builds the
// items and consumes the events and the summary. Holds no state between runs;
// one service may run several batches at once.
class CompressionBatchService {
public:
    // Called twice for every file the run starts: started(item) before the
    // engine sees the file, finished(...) after. It is called from the run's
    // worker threads, from several at once, and the worker waits for it to
    // return; no lock of the service is held during the call. It must not
    // throw. An empty function receives nothing.
    using EventHandler = std::function<void(const BatchEvent&)>;

    // `compressor` must outlive the service. Its compress() and decompress()
    // are called from several threads at once, each on a different file.
    explicit CompressionBatchService(FileCompressing& compressor) : m_compressor(&compressor) {}

    [[nodiscard]] FileCompressing& compressor() const { return *m_compressor; }

    // Processes `items` with at most `maxConcurrency` files in flight
    // (a value below 1 counts as 1) on threads of its own, starting files in
    // list order and one more each time one finishes. Blocks the calling
    // thread until every started file has finished, so callers keep it off
    // the GUI thread.
    //
    // Cancellation is cooperative: once `stopToken` reports a stop no further
    // file starts; files already in the engine finish, send their events and
    // are counted. The summary's wasCancelled is true when fewer files were
    // processed than `items` held (so a stop after the last file started
    // leaves it false). A file that meets a volume of another build stops
    // the run the same way (no further file starts; the summary names the
    // volume, and the log says so once). An empty list returns the empty
    // summary without any event. Never throws: each file's failure is that
    // file's outcome.
    [[nodiscard]] BatchSummary run(const std::vector<BatchItem>& items, BatchOperationKind operation,
                                   int maxConcurrency, const EventHandler& onEvent,
                                   std::stop_token stopToken = {}) const;

    // Processes one item on the calling thread: sends started(item), runs
    // the engine, classifies what it returned or threw (logging real
    // failures), sends finished(item, outcome, durationMs) and returns the
    // outcome. Never throws.
    [[nodiscard]] BatchFileOutcome process(const BatchItem& item, BatchOperationKind operation,
                                           const EventHandler& onEvent) const;

private:
    // `skipError` receives the engine error behind a skip.
    [[nodiscard]] BatchFileOutcome outcomeOf(const BatchItem& item, BatchOperationKind operation,
                                             std::optional<FileCompressionError>& skipError) const;

    FileCompressing* m_compressor;
};

}  // namespace tolvane::compression
