#pragma once
// Samples the memory figures of a run into its progress object: at once,
// then once per period, until the run is complete or the sampler is
// stopped. The readings are taken on a thread of the sampler's own and
// applied on the progress object's (GUI) thread in one queued call each;
// the sampler never waits for the GUI thread.

#include "operations/OperationProgress.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

namespace tolvane::operations {

// Where the figures come from (MemoryMonitor unless a test says otherwise).
struct MemoryReadings {
    // Nothing when the footprint cannot be read.
    std::function<std::optional<std::uint64_t>()> footprint;
    std::function<std::uint64_t()> available;

    [[nodiscard]] static MemoryReadings system();
};

// GUI thread: one sample. The current figure becomes the footprint (0 when
// unreadable), the peak rises to it and never falls, the available figure
// is replaced.
void applyMemorySample(OperationProgress& progress, std::optional<std::uint64_t> footprint, std::uint64_t available);

class MemorySampler {
public:
    MemorySampler(std::shared_ptr<OperationProgress> progress, MemoryReadings readings,
                  std::chrono::nanoseconds period = std::chrono::seconds(1));
    // Stops and joins.
    ~MemorySampler();
    MemorySampler(const MemorySampler&) = delete;
    MemorySampler& operator=(const MemorySampler&) = delete;

    // Asks the loop to end; it does at its next check. Any thread.
    void stop();
    // True once the loop has ended or been asked to.
    [[nodiscard]] bool isStopped() const { return m_stop.stop_requested(); }

private:
    std::stop_source m_stop;
    std::jthread m_thread;
};

}  // namespace tolvane::operations
