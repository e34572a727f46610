#pragma once
// The gate's rule: whether new compression may start, from a snapshot of its
// inputs. Only compression is ever gated. Pure and thread-safe.

#include "gate/SelfCheckOutcome.h"
#include "gate/StatusList.h"
#include "gate/StopEntry.h"
#include "gate/VersionNumber.h"

#include <array>
#include <optional>
#include <variant>

namespace tolvane::gate {

// `registerItems` stands for registering places ("register" is a C++ keyword).
enum class GatedOperation { compress, decompress, browse, search, registerItems };
inline constexpr std::array<GatedOperation, 5> allGatedOperations{GatedOperation::compress, GatedOperation::decompress,
                                                                  GatedOperation::browse, GatedOperation::search,
                                                                  GatedOperation::registerItems};

struct CompressionGateInput {
    VersionNumber appVersion;  // the key's version text parsed, or the empty version
    VersionNumber osVersion;   // major, minor, patch
    std::optional<StatusList> statusList;
    bool selfCheckPassed = false;                          // a pass is on record for the current key
    std::optional<SelfCheckOutcome> lastSelfCheckOutcome;  // of this holder, in this process

    bool operator==(const CompressionGateInput&) const = default;
};

struct CompressionGateDecision {
    struct Stopped {
        StopEntry entry;
        bool operator==(const Stopped&) const = default;
    };
    struct SelfCheckFailed {
        SelfCheckFailure failure;
        bool operator==(const SelfCheckFailed&) const = default;
    };
    struct Allowed {
        bool operator==(const Allowed&) const = default;
    };
    struct SelfCheckRequired {
        bool operator==(const SelfCheckRequired&) const = default;
    };

    std::variant<Stopped, SelfCheckFailed, Allowed, SelfCheckRequired> value;

    [[nodiscard]] bool allowsNewCompression() const { return std::holds_alternative<Allowed>(value); }

    bool operator==(const CompressionGateDecision&) const = default;
};

namespace CompressionGate {

// A matching stop, else a failed last run, else a pass on record (allowed),
// else selfCheckRequired.
[[nodiscard]] CompressionGateDecision decide(const CompressionGateInput& input);

// compress needs `allowed`; everything else is always permitted.
[[nodiscard]] bool permits(GatedOperation operation, const CompressionGateDecision& decision);

}  // namespace CompressionGate

}  // namespace tolvane::gate
