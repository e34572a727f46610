#pragma once
// The one message at the top of the main window: what the user should do
// next, chosen from a snapshot of the window's facts by a fixed priority,
// plus an optional note that a newer version exists. Plain values with
// field-wise equality (the bar animates only when the value changes); the
// same input always gives the same guidance.

#include "gate/CompressionGate.h"
#include "gate/SelfCheckOutcome.h"
#include "gate/StopEntry.h"
#include "registration/FolderSummary.h"
#include "views/main/GuidanceUpdate.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tolvane::scanning {
class ScanActivity;
}

namespace tolvane::views {

using GuidanceDate = std::chrono::system_clock::time_point;

// A copy of the running pass's progress at the moment the input is built.
struct GuidanceScanProgress {
    struct Enumerating {
        std::int64_t found;  // no initialisers here: the enclosing type's variant needs them complete
        bool operator==(const Enumerating&) const = default;
    };
    struct Inspecting {
        std::int64_t done;
        std::int64_t total;
        bool operator==(const Inspecting&) const = default;
    };
    using Phase = std::variant<Enumerating, Inspecting>;

    std::string folderName;
    std::int64_t folderIndex = 0;  // counted from 1
    std::int64_t folderTotal = 0;
    Phase phase;
    GuidanceDate startedAt;

    [[nodiscard]] static GuidanceScanProgress fromActivity(const scanning::ScanActivity& activity);

    bool operator==(const GuidanceScanProgress&) const = default;
};

// Totals remembered from the last completed scans.
struct GuidancePreviousTotals {
    std::int64_t compressableCount = 0;
    std::optional<std::uint64_t> compressableBytes;  // absent when one folder has no byte figure
    GuidanceDate checkedAt;                          // the earliest of all

    // Nothing for no summaries.
    [[nodiscard]] static std::optional<GuidancePreviousTotals> fromSummaries(
        const std::vector<registration::FolderSummary>& summaries);

    bool operator==(const GuidancePreviousTotals&) const = default;
};

struct GuidanceInput {
    gate::CompressionGateDecision decision;
    bool isSelfCheckRunning = false;
    std::optional<gate::SelfCheckOutcome> lastSelfCheckOutcome;
    bool hasRegistrations = false;
    std::optional<GuidanceScanProgress> scan;
    std::optional<GuidancePreviousTotals> previousTotals;
    std::int64_t compressableCount = 0;
    std::uint64_t compressableBytes = 0;
    std::int64_t savedBytes = 0;
    std::optional<GuidanceUpdate> update;

    bool operator==(const GuidanceInput&) const = default;
};

// One case per message, in the order of priority in which they are chosen.
struct GuidanceState {
    struct Stopped {
        gate::StopEntry entry;
        bool operator==(const Stopped&) const = default;
    };
    struct SelfCheckRunning {
        bool operator==(const SelfCheckRunning&) const = default;
    };
    struct SelfCheckFailed {
        gate::SelfCheckFailure failure;
        bool operator==(const SelfCheckFailed&) const = default;
    };
    struct SelfCheckIncomplete {
        std::optional<gate::SelfCheckOutcome> outcome;  // never a failed one
        bool operator==(const SelfCheckIncomplete&) const = default;
    };
    struct NoRegistrations {
        bool operator==(const NoRegistrations&) const = default;
    };
    struct Scanning {
        GuidanceScanProgress progress;
        std::optional<GuidancePreviousTotals> previous;
        bool operator==(const Scanning&) const = default;
    };
    struct Uncompressed {
        std::int64_t count;  // at least 1
        std::uint64_t bytes;
        bool operator==(const Uncompressed&) const = default;
    };
    struct AllCompressed {
        std::int64_t savedBytes;
        bool operator==(const AllCompressed&) const = default;
    };

    std::variant<Stopped, SelfCheckRunning, SelfCheckFailed, SelfCheckIncomplete, NoRegistrations, Scanning,
                 Uncompressed, AllCompressed>
        value;

    // Whether the state is one of the four that concern the gate and not the user's places.
    [[nodiscard]] bool isGateRelated() const;

    bool operator==(const GuidanceState&) const = default;
};

struct Guidance {
    GuidanceState state;
    std::optional<GuidanceUpdate> update;  // only with the four states that concern the user's places

    [[nodiscard]] static Guidance fromInput(const GuidanceInput& input);
    [[nodiscard]] static GuidanceState resolveState(const GuidanceInput& input);

    bool operator==(const Guidance&) const = default;
};

// The development setting "debugGuidanceOverride"; it never changes the guidance.
enum class GuidanceDebugOverride { none, selfCheckRunning, noRegistrations, scanning, uncompressed, allCompressed };

[[nodiscard]] std::string_view rawValue(GuidanceDebugOverride value);
// Nothing for a text that names no case.
[[nodiscard]] std::optional<GuidanceDebugOverride> guidanceDebugOverrideFromRaw(std::string_view text);

}  // namespace tolvane::views
