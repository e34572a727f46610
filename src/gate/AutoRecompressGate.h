#pragma once
// The gate of the headless --auto-recompress run: evaluated once before any
// registered item is touched. It refreshes the stop list, announces a newer
// version, runs the self-check when no pass is on record, decides, and either
// lets the run go on or names the exit status. Everything it says goes out as
// single "[Brisma] ..." lines through the headless line writer.

#include "gate/Bytes.h"
#include "gate/LineWriter.h"
#include "gate/SelfCheck.h"
#include "gate/SelfCheckKey.h"
#include "gate/SelfCheckRecordStore.h"
#include "gate/StatusListFetcher.h"
#include "gate/VersionNumber.h"
#include "support/ContinuousClock.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace tolvane::gate {

struct AutoRecompressGate {
    static constexpr int exitStopped = 2;
    static constexpr int exitSelfCheckFailed = 3;
    static constexpr int exitSelfCheckIncomplete = 4;
    static constexpr std::chrono::seconds headlessSelfCheckTimeLimit{30};

    StatusListFetcher fetcher;
    std::optional<Bytes> bundledStatus;  // the shipped stop list (StatusList::bundledData())
    SelfCheckRecordStore recordStore;
    SelfCheckKey key;
    VersionNumber osVersion;
    std::function<SelfCheck()> makeSelfCheck;
    std::chrono::nanoseconds selfCheckTimeLimit;
    std::chrono::nanoseconds fetchTimeout;
    LineWriter output;
    // The continuous clock that times the self-check (replaced in tests).
    std::function<support::ContinuousClock::time_point()> now = &support::ContinuousClock::now;

    // The gate as the headless runner builds it: the real transport, the
    // stored copy in the data directory, the standard user defaults, this
    // machine's key for the given version and build (PROJECT_VERSION,
    // BRISMA_BUILD_NUMBER), the default self-check with 30 seconds, a
    // 5-second fetch and the process's own output streams.
    [[nodiscard]] static AutoRecompressGate makeDefault(std::string appVersion, std::string appBuild);

    // Nothing: new compression may go on. Otherwise the exit status: 2 a stop
    // matched, 3 the self-check failed (its work directory's volume of
    // another build included, told as such), 4 it did not complete. Blocks during
    // the fetch and the self-check; never throws.
    [[nodiscard]] std::optional<int> evaluate() const;
};

}  // namespace tolvane::gate
