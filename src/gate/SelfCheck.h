#pragma once
// The engine proves itself on this machine: in a private work directory it
// compresses and decompresses three text samples (inline, resource fork,
// streaming), checking the compressed flag, the content, the allocation and
// the preserved metadata after each step, then makes sure an incompressible
// sample is refused and left exactly as it was.
//
// A value holds no state between runs. run() blocks its thread (call it from
// background work), never throws and reports everything as an outcome. Two
// runs never share the work directory at once: a run holds an exclusive lock
// on "<work directory>.lock" next to it, waiting for a concurrent run (another
// window, a cron run) within its own time limit.

#include "compression/FileCompressing.h"
#include "gate/SelfCheckOutcome.h"
#include "platform/Platform.h"
#include "support/ContinuousClock.h"
#include "support/UniqueFd.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace tolvane::gate {

class SelfCheck {
public:
    using CapacityProbe = std::function<std::optional<std::int64_t>(const std::filesystem::path&)>;

    static constexpr std::int64_t requiredFreeBytes = 67108864;  // 64 MiB
    static constexpr std::string_view markerAttribute = "com.quillhart.tolvane.selfcheck";
    static constexpr std::string_view markerValue = "self-check";

    // `availableCapacity` must be callable from any thread.
    SelfCheck(std::filesystem::path workDirectory, std::shared_ptr<compression::FileCompressing> compressor,
              CapacityProbe availableCapacity);

    // <data directory>/SelfCheck
    [[nodiscard]] static std::filesystem::path defaultWorkDirectory();
    // The default work directory, the real engine and the volume's free space.
    [[nodiscard]] static SelfCheck makeDefault();

    // The available capacity of the volume holding the first existing path
    // at or above `url`; nothing when it cannot be read.
    [[nodiscard]] static std::optional<std::int64_t> volumeAvailableCapacity(const std::filesystem::path& url);

    // One whole run. Cancellation (`stop`) and the time limit (continuous
    // clock) are noticed before the work starts, before each sample and after
    // the last; a running sample is finished first.
    [[nodiscard]] SelfCheckOutcome run(std::chrono::nanoseconds timeLimit, std::stop_token stop = {}) const;

    // One sample in the work directory, which must exist; nothing when it passed.
    [[nodiscard]] std::optional<SelfCheckFailure> runSample(SelfCheckSample sample) const;

    // Removes the work directory when it exists.
    [[nodiscard]] std::optional<SelfCheckFailure> removeWorkDirectory() const;

    // The marker attribute, access and modification time 1500000000.123 and
    // the flags exactly UF_HIDDEN. Throws std::system_error.
    static void applyTestMetadata(const std::filesystem::path& file);

    // Nothing when the engine kept what it must keep; else "not preserved: "
    // and the names of what changed.
    [[nodiscard]] static std::optional<std::string> checkMetadataPreserved(const std::filesystem::path& file,
                                                                           const platform::FileStatus& before,
                                                                           const platform::FileStatus& after);

    [[nodiscard]] const std::filesystem::path& workDirectory() const { return m_workDirectory; }

private:
    struct Prepared;

    using Deadline = std::chrono::time_point<support::ContinuousClock>;

    [[nodiscard]] SelfCheckOutcome runBody(const std::stop_token& stop, Deadline deadline) const;
    // Waits for a concurrent run to end; holds the lock in `lock` when it returns nothing.
    [[nodiscard]] std::optional<SelfCheckOutcome> acquireLock(support::UniqueFd& lock, const std::stop_token& stop,
                                                              Deadline deadline) const;
    // Waits until `lock`'s file is locked for us (nothing returned) or the run must end.
    [[nodiscard]] std::optional<SelfCheckOutcome> waitForLock(const support::UniqueFd& lock,
                                                              const std::stop_token& stop, Deadline deadline) const;
    [[nodiscard]] SelfCheckOutcome runSamples(const std::stop_token& stop, Deadline deadline) const;
    [[nodiscard]] std::optional<SelfCheckFailure> prepare(SelfCheckSample sample, Prepared& prepared) const;
    [[nodiscard]] std::optional<SelfCheckFailure> runIncompressible(SelfCheckSample sample,
                                                                    const Prepared& prepared) const;
    [[nodiscard]] std::filesystem::path samplePath(SelfCheckSample sample) const;
    [[nodiscard]] std::filesystem::path lockPath() const;

    std::filesystem::path m_workDirectory;
    std::shared_ptr<compression::FileCompressing> m_compressor;
    CapacityProbe m_availableCapacity;
};

}  // namespace tolvane::gate
