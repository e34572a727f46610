#include "compression/batch/CompressionBatchService.h"

#include "compression/FileCompressing.h"
#include "compression/PlaceRoot.h"
#include "support/ContinuousClock.h"
#include "support/Log.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace tolvane::compression {

using support::compressionLog;

namespace {

bool isVolumeOfAnotherBuild(const BatchFileOutcome& outcome) {
    const auto* failure = std::get_if<BatchFailure>(&outcome);
    const auto* error = failure != nullptr ? std::get_if<FileCompressionError>(failure) : nullptr;
    return error != nullptr && error->kind() == FileCompressionError::Kind::volumeOfAnotherBuild;
}

// One run: its workers claim items in list order and hand finished outcomes
// back; the thread that called run() alone adds them to the summary.
class BatchRun {
public:
    BatchRun(const CompressionBatchService& service, const std::vector<BatchItem>& items, BatchOperationKind operation,
             const CompressionBatchService::EventHandler& onEvent, std::stop_token stopToken)
        : m_service(service),
          m_items(items),
          m_operation(operation),
          m_onEvent(onEvent),
          m_stopToken(std::move(stopToken)) {}

    BatchSummary execute(std::size_t workerCount) {
        BatchSummary summary;
        {
            std::vector<std::jthread> workers;
            workers.reserve(workerCount);
            for (std::size_t i = 0; i < workerCount; ++i) {
                addWorker();
                try {
                    workers.emplace_back([this] { work(); });
                } catch (const std::system_error& error) {
                    removeWorker();
                    compressionLog.error("batch worker could not start: %{public}s", error.what());
                    break;
                }
            }
            if (workers.empty()) {
                // Without any thread of its own the run still owes its files
                // an outcome: process them here, one at a time.
                addWorker();
                work();
            }
            collect(summary);
        }  // joins the workers, which have all left work() by now
        summary.wasCancelled = summary.processedCount() < static_cast<std::int64_t>(m_items.size());
        if (summary.volumeOfAnotherBuild) {
            // Once for the run, whatever number of files were in flight.
            compressionLog.error("batch %{public}s stopped: the volume at %{private}s is of another build",
                                 operationName(m_operation), *summary.volumeOfAnotherBuild);
        }
        return summary;
    }

private:
    struct Completion {
        std::size_t index;
        BatchFileOutcome outcome;
    };

    void addWorker() {
        const std::lock_guard lock(m_mutex);
        ++m_activeWorkers;
    }

    void removeWorker() {
        {
            const std::lock_guard lock(m_mutex);
            --m_activeWorkers;
        }
        m_changed.notify_one();
    }

    // The next index to process, or nothing once the list is used up or a
    // stop has been requested.
    std::optional<std::size_t> claimNext() {
        const std::lock_guard lock(m_mutex);
        if (m_stopToken.stop_requested() || m_metAnotherBuild || m_nextIndex == m_items.size()) {
            return std::nullopt;
        }
        return m_nextIndex++;
    }

    void work() {
        while (const std::optional<std::size_t> index = claimNext()) {
            BatchFileOutcome outcome = m_service.process(m_items[*index], m_operation, m_onEvent);
            {
                const std::lock_guard lock(m_mutex);
                // Every later file would meet the same volume: none starts.
                m_metAnotherBuild = m_metAnotherBuild || isVolumeOfAnotherBuild(outcome);
                m_completed.push_back({*index, std::move(outcome)});
            }
            m_changed.notify_one();
        }
        removeWorker();
    }

    // Adds outcomes in the order they arrive until every worker has left.
    void collect(BatchSummary& summary) {
        std::vector<Completion> arrived;
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_completed.empty() || m_activeWorkers == 0; });
                if (m_completed.empty()) {
                    return;
                }
                arrived.swap(m_completed);
            }
            for (const Completion& completion : arrived) {
                summary.add(m_items[completion.index], completion.outcome);
            }
            arrived.clear();
        }
    }

    const CompressionBatchService& m_service;
    const std::vector<BatchItem>& m_items;
    const BatchOperationKind m_operation;
    const CompressionBatchService::EventHandler& m_onEvent;
    const std::stop_token m_stopToken;

    // Guards the fields below; the only lock of a run, never held
    // while calling the engine or the event handler.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Completion> m_completed;
    std::size_t m_nextIndex = 0;
    std::size_t m_activeWorkers = 0;
    bool m_metAnotherBuild = false;
};

void send(const CompressionBatchService::EventHandler& onEvent, const BatchEvent& event) {
    if (onEvent) {
        onEvent(event);
    }
}

}  // namespace

BatchSummary CompressionBatchService::run(const std::vector<BatchItem>& items, BatchOperationKind operation,
                                          int maxConcurrency, const EventHandler& onEvent,
                                          std::stop_token stopToken) const {
    if (items.empty()) {
        return {};
    }
    const auto limit = static_cast<std::size_t>(std::max(maxConcurrency, 1));
    BatchRun batchRun(*this, items, operation, onEvent, std::move(stopToken));
    return batchRun.execute(std::min(limit, items.size()));
}

BatchFileOutcome CompressionBatchService::process(const BatchItem& item, BatchOperationKind operation,
                                                  const EventHandler& onEvent) const {
    send(onEvent, BatchStarted{item});
    const auto start = support::ContinuousClock::now();
    std::optional<FileCompressionError> skipError;
    BatchFileOutcome outcome = outcomeOf(item, operation, skipError);
    const auto elapsed = support::ContinuousClock::now() - start;
    const std::int64_t durationMs = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    send(onEvent, BatchFinished{item, outcome, durationMs, std::move(skipError)});
    return outcome;
}

BatchFileOutcome CompressionBatchService::outcomeOf(const BatchItem& item, BatchOperationKind operation,
                                                    std::optional<FileCompressionError>& skipError) const {
    try {
        if (item.place) {
            return operation == BatchOperationKind::compress ? m_compressor->compressIn(*item.place, item.url)
                                                             : m_compressor->decompressIn(*item.place, item.url);
        }
        return operation == BatchOperationKind::compress ? m_compressor->compress(item.url)
                                                         : m_compressor->decompress(item.url);
    } catch (const FileCompressionError& error) {
        if (const std::optional<SkipKind> skip = skipKind(operation, error)) {
            skipError = error;
            return *skip;
        }
        if (error.kind() == FileCompressionError::Kind::volumeOfAnotherBuild) {
            return BatchFailure{error};  // logged once by its run
        }
        // Every failure's reason reaches the log (and so the journal): the
        // run's summary only counts it.
        compressionLog.error("batch %{public}s failed for %{private}s: %{public}s", operationName(operation),
                             item.url, failureReason(error));
        return BatchFailure{error};
    } catch (const std::filesystem::filesystem_error& error) {
        // Its text names paths: only its error is public.
        compressionLog.error("batch %{public}s failed for %{private}s: %{public}s", operationName(operation),
                             item.url, error.code().message());
        return BatchFailure{OtherFailure{error.what()}};
    } catch (const std::exception& error) {
        compressionLog.error("batch %{public}s failed for %{private}s: %{public}s", operationName(operation),
                             item.url, error.what());
        return BatchFailure{OtherFailure{error.what()}};
    } catch (...) {
        // The engine promises to throw nothing else; a foreign exception
        // still must not end the run or the process.
        constexpr const char* text = "unknown error";
        compressionLog.error("batch %{public}s failed for %{private}s: %{public}s", operationName(operation),
                             item.url, text);
        return BatchFailure{OtherFailure{text}};
    }
}

}  // namespace tolvane::compression
